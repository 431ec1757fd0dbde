// The seam between the program and the machine.
//
// Every service the program needs from the PC (text screen, keyboard, clock,
// files, speaker, printer, serial ports, byte-stream drivers, the TNC reset
// line, process control) is reached through the interfaces below.  A Linux
// backend implements them for the real program; fakes implement them for
// tests.  One Platform is installed at start-up and reached through Plat().
// Only the Linux backend files include operating-system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace vorn {

// ------------------------------------------------------------------ keyboard

// Keys arrive as characters of the PC character set; a function or cursor
// key arrives as character 0 followed by its PC scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key is waiting.  Never blocks.
  virtual bool KeyPressed() = 0;
  // Returns the next key, blocking until there is one.  When the program is
  // asked to stop (Process::StopRequested) it returns 0 instead of blocking.
  virtual char ReadKey() = 0;
  // Blocks up to `ms` milliseconds for a key; true when one is waiting.
  virtual bool WaitKey(int ms) = 0;
  // Throws away the keys that are waiting (the rest of a typed line).
  virtual void DiscardWaiting() = 0;
};

// --------------------------------------------------------------------- clock

struct DateTime {
  int year = 1990, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Accepts what the DOS clock service accepts: years 1980-2099, months 1-12,
// days valid for the month.
bool ValidDosDate(int year, int month, int day);
// Hours 0-23, minutes 0-59, seconds 0-59, hundredths 0-99.
bool ValidDosTime(int hour, int minute, int second, int hundredths);

class Clock {
 public:
  virtual ~Clock() = default;
  // The program's clock: the machine's clock plus the program's own offset.
  virtual DateTime Now() = 0;
  // Move the program's clock; false (and no change) for a refused value.
  virtual bool SetDate(int year, int month, int day) = 0;
  virtual bool SetTime(int hour, int minute, int second, int hundredths) = 0;
  // A real pause.
  virtual void Delay(int ms) = 0;
  // Milliseconds from an arbitrary start, never going back (for bounds).
  virtual int64_t MonotonicMs() = 0;
};

// --------------------------------------------------------------------- files

// Error codes are those of DOS and of the run-time's input and output:
// 2 file not found, 3 path not found, 4 too many open files, 5 access
// denied, 100 read error, 101 write error, 150 write protected,
// 152 drive not ready.  0 is success.
class File {
 public:
  virtual ~File() = default;
  // Transfers up to n bytes at the offset; *done receives the count.
  virtual int ReadAt(int64_t offset, void* buf, std::size_t n, std::size_t* done) = 0;
  virtual int WriteAt(int64_t offset, const void* buf, std::size_t n, std::size_t* done) = 0;
  virtual int Size(int64_t* size) = 0;
  // Makes what was written durable (the data reaches the disk).
  virtual int Sync() = 0;
  virtual int Close() = 0;
  // The name the file was opened with, as given.
  virtual const std::string& Name() const = 0;
  // A hint for a file that is read at random in small pieces for as long as
  // it is open (the record store's files): the backend may serve reads from
  // a mapping of the file instead of a system call each.  ReadAt gives the
  // same bytes and results either way.
  virtual void PreferMappedReads() {}
};

enum class OpenMode {
  Read,       // existing file, reading
  ReadWrite,  // existing file, reading and writing
  Create,     // new or truncated file, reading and writing
  Append,     // existing file or a new one, writes go to its end
  // An existing regular file, reading, that is an entry of the directory
  // it is named in: a symbolic link there is not followed, and nothing but
  // a regular file is opened (a FIFO, a device or a directory would block,
  // stream without end, or act on the device).  Refused with 5.
  ReadRegular,
  // New or truncated file, reading and writing, that only its owner may
  // read (mode 0600; for secrets such as password hashes).
  CreatePrivate,
};

struct DirEntry {
  std::string name;  // as stored on disk
  int64_t size = 0;
};

// DOS file names: "\" separates components, each existing component is
// matched without regard to case, new files get the name as given, "NUL" is
// the null device, "C:\X" (any drive letter but a configured report drive)
// is taken inside the working directory, and the report drives A: and B:
// are directories given by configuration.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) = 0;
  // True when the file can be opened for reading (devices such as NUL count).
  virtual bool Exists(std::string_view dos_name) = 0;
  // Directory search of a path without trailing "\": 0 found, 3 path not
  // found, 18 no such entry, 152 drive not ready, other codes as they come.
  virtual int FindDirectory(std::string_view dos_path) = 0;
  // Ordinary files of the directory `dos_prefix` (ending in "\" or empty for
  // the current directory), in the directory's own order: the regular files
  // that are not hidden, exactly those that OpenMode::ReadRegular opens
  // (symbolic links are not followed and not listed).
  virtual int ListFiles(std::string_view dos_prefix, std::vector<DirEntry>* out) = 0;
  // Free bytes on the drive of the current directory; -1 when unknown.
  virtual int64_t FreeBytes() = 0;
  // The current drive letter ('C' unless the working directory is a
  // configured report drive) and its current directory.
  virtual int CurrentDir(char* drive, std::string* dir) = 0;
  virtual int Remove(std::string_view dos_name) = 0;
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  // Sync a directory so that a rename in it is durable.
  virtual int SyncDir(std::string_view dos_prefix) = 0;
  // The report drives A: and B:.
  virtual void SetDriveDir(char drive, const std::string& native_dir) = 0;
  virtual std::string NativePath(std::string_view dos_name) = 0;
};

// ------------------------------------------------------- speaker and printer

class Speaker {
 public:
  virtual ~Speaker() = default;
  // A tone of the given pitch and length.  It returns at once: its length
  // is never waited for.
  virtual void Tone(int hz, int ms) = 0;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // Prints one character on printer `port` (0 = LPT1) and returns the
  // status byte: 01h time-out, 08h I/O error, 20h out of paper.
  virtual uint8_t PrintChar(int port, uint8_t c) = 0;
  virtual void SetDevice(int port, const std::string& native_path) = 0;
};

// --------------------------------------------------- serial ports (int 14h)

// Ports are numbered from 0 (the caller passes Port - 1).
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Presence check: true when the device of the port opens.
  virtual bool Present(int port) = 0;
  // Initialise with the BIOS line-control byte (speed, parity, stop, data).
  virtual void Init(int port, uint8_t line_control) = 0;
  // Initialise at a speed above the BIOS's (19200, 38400, 57600 or 115200
  // baud), 8 data bits, no parity, 1 stop bit; false for any other speed.
  virtual bool InitFast(int port, int baud) = 0;
  virtual void Send(int port, uint8_t byte) = 0;
  // The oldest received byte; call only after Status reported one.
  virtual uint8_t Receive(int port) = 0;
  // True when a received byte is waiting; waits up to wait_us for one.
  virtual bool Status(int port, int wait_us) = 0;
  // The device of port n (from 0); default /dev/ttyS<n>.
  virtual void SetDevice(int port, const std::string& native_path) = 0;
};

// ------------------------------- byte-stream drivers (software interrupts)

class ByteStreams {
 public:
  virtual ~ByteStreams() = default;
  // Receive poll: true with the byte when one was waiting (AH = 01h);
  // waits up to wait_us for one.
  virtual bool Receive(uint8_t vector, uint8_t* byte, int wait_us) = 0;
  // Send one byte; false when it was not taken (AH = 01h after the call).
  virtual bool Send(uint8_t vector, uint8_t byte) = 0;
  // "host:port" for a loopback TCP endpoint, otherwise a Unix socket path.
  virtual void SetEndpoint(uint8_t vector, const std::string& endpoint) = 0;
};

// ---------------------------------------------------------- TNC reset line

class ResetLine {
 public:
  virtual ~ResetLine() = default;
  // Relay on (true) or off (false).
  virtual void Set(bool on) = 0;
  virtual void SetDevice(const std::string& native_path) = 0;
};

// ---------------------------------------------------------------- the wait

// What a watched handle is ready for (a set of these bits).
enum IoReady : unsigned {
  IoIn = 1,      // bytes to read, a connection to accept, or the end of input
  IoOut = 2,     // room to write, or a connection that is now made (or failed)
  IoClosed = 4,  // the peer hung up or the handle failed
};

// The one place the program sleeps.  Handles (the network's sockets) are
// watched with a callback and timers run a callback at a deadline; every
// wait of the program, a key, a serial or stream byte, a pause, runs through
// the same wait, so a watched handle is served at once whatever the program
// waits for.
//
// The rule for callbacks: they run inside a wait, so they only move bytes
// between a handle and a queue, or note that something is due.  They never
// reply, interpret a line or start a host-mode transaction, and never wait;
// the program acts on what they queued between its passes.  A callback that
// leaves its handle ready (bytes it does not take) must stop watching for
// that event, or the wait would return at once again.
class Poller {
 public:
  using IoCallback = std::function<void(unsigned ready)>;
  using TimerCallback = std::function<void()>;
  virtual ~Poller() = default;
  // Watches `handle` for `events` (IoIn, IoOut; IoClosed is always
  // reported); the id of the watch.
  virtual int Watch(int handle, unsigned events, IoCallback callback) = 0;
  virtual void SetEvents(int watch, unsigned events) = 0;
  // Safe inside a callback, also for the watch of that callback.
  virtual void Unwatch(int watch) = 0;
  // Runs `callback` once, at the first wait that reaches `due_us` (on the
  // clock of NowUs); the id of the timer.
  virtual int AddTimer(int64_t due_us, TimerCallback callback) = 0;
  virtual void CancelTimer(int timer) = 0;
  // Microseconds of a clock that never goes back.
  virtual int64_t NowUs() = 0;
  // Sleeps until `deadline_us` at the latest.  Returns true as soon as
  // something happened: a watched handle's callback or a timer ran, a key
  // is waiting, or the program was asked to stop; false when the deadline
  // passed with nothing.
  virtual bool WaitUntil(int64_t deadline_us) = 0;
};

// ---------------------------------------------------------------- network

// TCP connections, without waiting: a handle is watched with the Poller.
// Handles are small non-negative numbers; -1 is "none".
class Network {
 public:
  virtual ~Network() = default;
  // A listening socket on `address` (numeric, IPv4 or IPv6) and `port` (0:
  // any free port); -1 with *error set when it cannot be made.
  virtual int Listen(const std::string& address, int port, std::string* error) = 0;
  // The local port of a socket (the one a listener got).
  virtual int LocalPort(int handle) = 0;
  // A connection that waits on a listener: its handle, and the peer as
  // "address:port"; -1 when none waits.
  virtual int Accept(int listener, std::string* peer) = 0;
  // Starts a connection to host:port; the handle, writable (IoOut) once the
  // connection is made or has failed; -1 with *error at once.
  virtual int Connect(const std::string& host, int port, std::string* error) = 0;
  // After IoOut on a connecting handle: true when it is made, else false
  // with *error.
  virtual bool Connected(int handle, std::string* error) = 0;
  // Reads up to n bytes: the count, 0 when the peer closed, -1 when nothing
  // waits, -2 on an error.
  virtual long Read(int handle, void* buf, std::size_t n) = 0;
  // Writes up to n bytes: the count taken (0 when there is no room), -2 on
  // an error (the peer is gone).
  virtual long Write(int handle, const void* buf, std::size_t n) = 0;
  virtual void Close(int handle) = 0;
};

// ------------------------------------------------------------------ secrets

// A secret typed by the person at the terminal (a password).
class SecretInput {
 public:
  virtual ~SecretInput() = default;
  // Shows `prompt` and reads one line with the terminal's echo off, without
  // its line end.  Without a terminal: one line of standard input.  False at
  // the end of the input, or when the program is asked to stop.
  virtual bool ReadSecret(std::string_view prompt, std::string* secret) = 0;
};

// ----------------------------------------------------------------- process

class Process {
 public:
  virtual ~Process() = default;
  // Ends the program with the exit code after restoring the terminal.
  [[noreturn]] virtual void Exit(int code) = 0;
  // True once the program was asked to stop from outside (SIGINT, SIGTERM,
  // SIGHUP, the terminal closed, the end of batch input, or Ctrl-Break /
  // Ctrl-C typed while break checking is on).
  virtual bool StopRequested() = 0;
  virtual void SetBreakCheck(bool on) = 0;
  virtual bool BreakCheck() = 0;
  // Batch mode: no screen; pauses meant for a reader are skipped.
  virtual bool BatchMode() = 0;
};

class HttpServer;  // platform/http.h

struct Platform {
  Screen* screen = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  FileSystem* files = nullptr;
  Speaker* speaker = nullptr;
  Printer* printer = nullptr;
  SerialPorts* serial = nullptr;
  ByteStreams* streams = nullptr;
  ResetLine* reset = nullptr;
  Process* process = nullptr;
  Poller* poller = nullptr;
  Network* network = nullptr;
  SecretInput* secrets = nullptr;
  HttpServer* http = nullptr;  // the web view's server
};

// The installed platform.
Platform& Plat();
void InstallPlatform(const Platform& p);

}  // namespace vorn
