// Installs the Linux backend: the terminal or batch console, the devices,
// and the signal handling that turns SIGINT, SIGTERM and SIGHUP into an
// orderly shutdown and puts the terminal back on every way out.
#include "platform/linux.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/linux_console.h"
#include "platform/linux_devices.h"

namespace vorn {
namespace {

// The backend lives for the whole run.
struct Backend {
  // Every device that waits gets the same wake source, so a stop or resize signal ends whichever
  // wait is under way; the speaker's bell is sent to the display.
  explicit Backend(bool batch)
      : poller(&wake),
        clock(&wake),
        files(MakeLinuxFileSystem()),
        speaker([this] { display.OnBell(); }),
        printer(&wake),
        serial(&wake),
        streams(&wake),
        process(&wake, batch),
        secrets(&wake) {}
  // Declared first, so it is built before and destroyed after every member that keeps its address.
  WakeSource wake;
  LinuxPoller poller;
  LinuxNetwork network;
  Screen screen;
  LinuxClock clock;
  std::unique_ptr<FileSystem> files;
  CursesDisplay display;
  LinuxSpeaker speaker;
  LinuxPrinter printer;
  LinuxSerialPorts serial;
  LinuxByteStreams streams;
  LinuxResetLine reset;
  LinuxProcess process;
  LinuxSecretInput secrets;
  std::unique_ptr<LinuxKeyboard> keyboard;
  std::unique_ptr<BatchSink> batch_sink;
  std::unique_ptr<HttpServer> http = MakeLinuxHttpServer();
};

// Set once by InstallLinuxPlatform; until then the signal handlers do nothing.
Backend* g_backend = nullptr;

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// g_previous[i] holds the handling kFatalSignals[i] had before this backend, so the two arrays
// share length and order.
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

// Only records the request; the shutdown happens where the program next checks StopRequested.
void OnStopSignal(int) {
  if (g_backend) g_backend->wake.RequestStop();
}

void OnResize(int) {
  if (g_backend) {
    g_backend->display.NoteResize();
    g_backend->wake.Wake();
  }
}

// A crash: put the terminal back, then let the signal do what it did before
// (a sanitizer's report, a core dump).
void OnFatalSignal(int sig) {
  // Uses the form of the restore meant for signal handlers, then puts back the previous handling
  // so that raising the signal again reaches it.
  RestoreTerminalFromSignal();
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  raise(sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART resumes system calls the signal interrupted; waits end through the wake source
  // instead.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void RestoreTerminal() {
  if (g_backend) g_backend->display.Stop();
}

}  // namespace

void InstallLinuxPlatform(bool batch) {
  // A second call changes nothing.
  if (g_backend) return;
  // A function-local static lives until exit; atexit is registered after it is built, so
  // RestoreTerminal runs before it is destroyed.
  static Backend backend(batch);
  Backend& b = backend;
  g_backend = &b;

  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  Handle(SIGINT, OnStopSignal);
  Handle(SIGTERM, OnStopSignal);
  Handle(SIGHUP, OnStopSignal);

  if (batch) {
    b.keyboard = std::make_unique<BatchKeyboard>(STDIN_FILENO, &b.wake);
    b.batch_sink = std::make_unique<BatchSink>(STDOUT_FILENO);
    b.screen.SetSink(b.batch_sink.get());
    // Batch mode has no bell, so the display's bell is replaced.
    b.speaker = LinuxSpeaker(nullptr);
  } else {
    if (!b.display.Start()) {
      std::fprintf(stderr,
                   "vorndata: standard input and output are not a terminal that can show the console; "
                   "use --batch\n");
      std::exit(1);
    }
    auto tty = std::make_unique<TtyKeyboard>(STDIN_FILENO, &b.wake);
    auto draw = [&b] { b.display.Draw(b.screen); };
    tty->before_wait = draw;
    tty->bell = [&b] { b.display.OnBell(); };
    b.clock.before_wait = draw;
    b.keyboard = std::move(tty);
    b.screen.SetSink(&b.display);
    Handle(SIGWINCH, OnResize);
    for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
      struct sigaction sa {};
      sa.sa_handler = OnFatalSignal;
      sigemptyset(&sa.sa_mask);
      // SA_RESETHAND returns each signal to its default on entry, so a crash inside the handler is
      // not caught again.
      sa.sa_flags = SA_RESETHAND;
      sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    }
    // Restores the terminal on a normal exit and on an uncaught exception.
    std::atexit(RestoreTerminal);
    std::set_terminate([] {
      RestoreTerminal();
      std::abort();
    });
  }
  b.process.keyboard = b.keyboard.get();
  LinuxKeyboard* kb = b.keyboard.get();
  // The poller asks the keyboard through these closures before each wait.
  b.poller.key_fd = [kb] { return kb->InputFd(); };
  b.poller.key_waiting = [kb] { return kb->Waiting(); };
  b.poller.key_due_us = [kb] { return kb->DueUs(); };
  if (!batch) b.poller.before_wait = [&b] { b.display.Draw(b.screen); };
  b.process.restore = RestoreTerminal;
  // Pauses check for a stop through the process, which also polls the keyboard.
  b.clock.stop_check = [&b] { return b.process.StopRequested(); };

  Platform p;
  p.screen = &b.screen;
  p.keyboard = b.keyboard.get();
  p.clock = &b.clock;
  p.files = b.files.get();
  p.speaker = &b.speaker;
  p.printer = &b.printer;
  p.serial = &b.serial;
  p.streams = &b.streams;
  p.reset = &b.reset;
  p.process = &b.process;
  p.poller = &b.poller;
  p.network = &b.network;
  p.secrets = &b.secrets;
  p.http = b.http.get();
  InstallPlatform(p);
}

}  // namespace vorn
