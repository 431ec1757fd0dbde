// The telnet listener: network users as stations of an in-process TNC.
//
//   ATTACH name TYPE=TELNET LISTEN=[addr:]port [USERS=n] [DELETEON|DELETEOFF]
//
// A connection is asked for its call sign and, where the call has a line in
// the users file (logins.h), for its password (the client's echo off while
// it is typed).  Then it is a station: the TNC connects it on a free
// channel, the server greets it as any station, and each line it types goes
// to the TNC as the station's data.  What the server sends the station
// goes back as UTF-8 with CR LF line ends (telnet_codec.h).
//
// LIMITS (each a text to the peer and a line for the sysop's log)
//   - a listener on an address other than loopback does not start without a
//     users file, and then every call needs a password: a call without a
//     line is refused like a wrong password (and in the same time);
//   - kMaxFailures wrong logins end the connection; every wrong login from an
//     address delays the prompts of that address's later connections, the
//     delay growing with the count (a table of kMaxAddresses addresses, an
//     entry forgotten kForgetUs after its last failure);
//   - a login not finished in kLoginUs ends;
//   - a station that types nothing for IDLE minutes is disconnected;
//   - a line is cut at kTelnetMaxLine characters;
//   - input waits in a buffer of kMaxInput bytes (reading stops while it is
//     full, and while the TNC holds kMaxWaitingLines items of the station
//     that the server has not fetched); output in one of kMaxOutput bytes:
//     a peer that does not read what it asked for is disconnected when it
//     overflows;
//   - a connection beyond the TNC's connectable channels hears "Busy" and
//     is closed (logged once a minute with the count); at most
//     kSpareConnections more than that are held at once (the rest wait in
//     the kernel's queue);
//   - a station the server disconnects (BYE, the sysop) gets what is still
//     queued for it, for at most kLingerUs, and is closed.
//
// THE ONE THREAD
//   The sockets are handles of the poller.  Their callbacks only move bytes
//   between a socket and the connection's buffers (and note a listener that
//   has connections waiting); logins, lines, prompts and time-outs are
//   Service's work, once per polling pass, outside the wait.  A password
//   check (some tens of milliseconds) runs at most once per connection and
//   pass.  Nothing about a connection lives outside its Conn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "links/inproc.h"
#include "links/telnet_codec.h"

namespace vorn {

// The parameters of an ATTACH line of TYPE=TELNET.
struct TelnetAttach {
  std::string address = "127.0.0.1";
  int port = 0;
  int16_t users = 10;
  int remote_delete = -1;  // 1 DELETEON, 0 DELETEOFF, -1 not given
};

// Reads LISTEN=, USERS=, DELETEON and DELETEOFF from the rest of an
// upper-cased ATTACH line (after the name), by plain text search as every
// ATTACH parameter.  LISTEN is [addr:]port: an IPv4 address, or an IPv6
// address in brackets; port 0 takes any free port (tests).  False with a
// line for the console in *error.
bool ParseTelnetAttach(std::string_view line, TelnetAttach* out, std::string* error);

struct TelnetOptions {
  std::string address = "127.0.0.1";
  int port = 0;
  std::string users_file;  // USERSFILE: empty for none
  int idle_minutes = 30;   // IDLE: 0 for never
  // Lines for the sysop's log (the side's and the TNC's).
  std::function<void(std::string_view)> log;
};

class TelnetSide : public RadioSide {
 public:
  static constexpr int kMaxFailures = 3;
  static constexpr int64_t kLoginUs = 60'000'000;
  static constexpr int64_t kRetryUs = 2'000'000;  // after a wrong login
  static constexpr int64_t kLingerUs = 10'000'000;
  static constexpr int64_t kForgetUs = 15LL * 60 * 1'000'000;
  static constexpr int64_t kMaxSlowUs = 60'000'000;
  static constexpr std::size_t kMaxAddresses = 256;
  static constexpr std::size_t kMaxInput = 4096;
  static constexpr std::size_t kMaxOutput = 64 * 1024;
  static constexpr std::size_t kSpareConnections = 8;
  static constexpr int64_t kBusyLogUs = 60'000'000;  // busy refusals: a log line a minute
  static constexpr int kChecksPerPass = 2;           // password checks in one Service
  // Items the TNC may hold for a station before its input waits.
  static constexpr std::size_t kMaxWaitingLines = 8;

  // Becomes the radio side of `tnc` (which must outlive it).
  TelnetSide(InprocTnc& tnc, TelnetOptions options);
  ~TelnetSide() override;
  TelnetSide(const TelnetSide&) = delete;
  TelnetSide& operator=(const TelnetSide&) = delete;

  bool Start(std::string* error) override;
  void Service() override;
  int64_t NextDueUs() const override;
  void Stop() override;
  void ToStation(int channel, std::string_view data) override;
  void DropStation(int channel) override;
  std::size_t Backlog(int channel) const override;
  void Log(std::string_view line) override;

  // The port listened on (after Start; the free port taken for port 0).
  int port() const { return port_; }
  // Connections held (logging in, stations, closing).
  std::size_t connections() const { return conns_.size(); }
  // Addresses whose logins are slowed.
  std::size_t slowed_addresses() const { return strikes_.size(); }

 private:
  enum class St { Wait, Call, Password, Online, Closing };
  struct Conn {
    int handle = -1;
    int watch = -1;
    std::string peer;     // address:port
    std::string address;  // without the port
    St st = St::Wait;
    TelnetInput in;
    TelnetOutput out_codec;
    std::string raw;    // read, not yet parsed (<= kMaxInput)
    std::string out;    // to be sent (<= kMaxOutput)
    bool eof = false;   // the peer ended its side, or the socket failed
    bool dead = false;  // nothing more can be sent
    std::string call;
    std::string hash;  // the call's hash while its password is asked
    int failures = 0;
    int channel = -1;
    int64_t due_us = 0;  // Wait: the prompt; Call/Password: the login's end;
                         // Online: the idle end (0: never); Closing: the end
  };
  struct Strike {
    std::string address;
    int failures = 0;
    int64_t last_us = 0;
  };

  void OnListener();
  void OnReady(Conn* c, unsigned ready);
  bool ReadSome(Conn& c);
  bool WriteSome(Conn& c);
  void Rewatch(Conn& c);
  void AcceptWaiting(int64_t now);
  void Step(Conn& c, int64_t now, int* checks);
  void HandleLine(Conn& c, int64_t now, int* checks);
  void AskCall(Conn& c, int64_t now);
  void Refuse(Conn& c, int64_t now, std::string_view why);
  void LoggedIn(Conn& c, int64_t now);
  void Send(Conn& c, std::string_view pc_text);
  void Close(Conn& c, std::string_view pc_text, int64_t now);
  void EndStation(Conn& c);
  void Release(Conn& c);
  Conn* OnChannel(int channel) const;
  std::size_t Active() const;
  int64_t SlowUs(const std::string& address, int64_t now);
  void NoteFailure(const std::string& address, int64_t now);
  void Say(std::string_view line);
  std::string BusyCount();

  InprocTnc& tnc_;
  TelnetOptions opt_;
  bool passwords_for_all_ = false;
  int listener_ = -1;
  int listen_watch_ = -1;
  bool listen_ready_ = false;
  int port_ = 0;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Strike> strikes_;
  Conn* connecting_ = nullptr;   // the TNC greets it before its channel is known
  bool more_input_ = false;      // a connection's input (or hang-up) waits for the next pass
  int64_t busy_logged_us_ = -1;  // the last log line of a busy refusal
  long busy_unlogged_ = 0;       // refusals since, not logged yet
};

}  // namespace vorn
