/*
 * Serves network users as stations on the channels of an in-process TNC. Poller callbacks only
 * move bytes between each socket and its raw and out buffers and set flags. Service walks each
 * connection through the prompt wait, call, password, online and closing stages, accepts queued
 * connections when there is room, and removes released ones. Password checks are limited per pass,
 * and addresses with repeated failures are slowed. Online lines go to the firmware, which answers
 * through ToStation and ends stations through DropStation; NextDueUs tells the main wait when
 * Service must run next.
 */
#include "links/telnet.h"

#include <algorithm>
#include <cmath>

#include "core/helpers.h"
#include "core/interfaces.h"
#include "core/line_file.h"
#include "links/logins.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// Bytes per Read call, and the size of the buffer Release reads into.
constexpr std::size_t kReadChunk = 4096;

bool IsLoopback(const std::string& address) {
  // Every 127.x.y.z address counts as loopback; Start asks a password of every call only when the
  // address is not loopback.
  return address.starts_with("127.") || address == "::1" || address == "[::1]";
}

// "1.2.3.4:5" -> "1.2.3.4", "[::1]:5" -> "[::1]".
std::string AddressOf(const std::string& peer) {
  // The last colon is taken, so "[::1]:5" keeps its brackets and loses only the port.
  std::size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

// Rounds up, unlike SecondsText in the text helpers: 1 us gives "1 s" and exactly 5,000,000 us
// gives "5 s".
std::string Seconds(int64_t us) { return std::to_string((us + 999'999) / 1'000'000) + " s"; }

}  // namespace

// ------------------------------------------------------------ ATTACH line

bool ParseTelnetAttach(std::string_view line, TelnetAttach* out, std::string* error) {
  TelnetAttach a;
  // The whole line is upper-cased, so keys match in any case and the address is kept upper-cased.
  const std::string up = Upper(line);
  std::size_t at = up.find("LISTEN=");
  if (at == std::string::npos) {
    *error = "Error: LISTEN= not specified correctly";
    return false;
  }
  // 7 is the length of "LISTEN=".
  std::string value = up.substr(at + 7);
  value = value.substr(0, value.find(' '));
  std::string port_text = value;
  if (!value.empty() && value.front() == '[') {
    std::size_t close = value.find(']');
    // A bracketed address must be followed directly by ':' and at least one character:
    // "[::1]:8023" gives address "[::1]" and port text "8023".
    if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') {
      *error = "Error: LISTEN= not specified correctly";
      return false;
    }
    a.address = value.substr(0, close + 1);
    port_text = value.substr(close + 2);
  } else if (std::size_t colon = value.find(':'); colon != std::string::npos) {
    a.address = value.substr(0, colon);
    port_text = value.substr(colon + 1);
  }
  // Five digits at most keep stol from overflowing; "99999" passes this test and is then refused
  // by the range check, and port 0 passes.
  const bool digits = !port_text.empty() && port_text.size() <= 5 &&
                      port_text.find_first_not_of("0123456789") == std::string::npos;
  const long port = digits ? std::stol(port_text) : -1;
  if (a.address.empty() || port < 0 || port > 65535) {
    *error = "Error: LISTEN= not specified correctly";
    return false;
  }
  a.port = static_cast<int>(port);
  double users = AttachParam("USERS", up);
  if (users != -1) {
    // A fractional count is truncated (3.7 gives 3), and a value that is not finite becomes 0 and
    // is refused.
    users = std::isfinite(users) ? std::trunc(users) : 0;
    if (users < 1 || users > 10) {
      *error = "Error: USERS= not specified correctly";
      return false;
    }
    a.users = static_cast<int16_t>(users);
  }
  if (AttachParam("DELETEON", up) == 0) a.remote_delete = 1;
  // DELETEOFF is tested after DELETEON, so when both match, remote_delete ends at 0.
  if (AttachParam("DELETEOFF", up) == 0) a.remote_delete = 0;
  *out = a;
  return true;
}

// ----------------------------------------------------------- the listener

TelnetSide::TelnetSide(InprocTnc& tnc, TelnetOptions options) : tnc_(tnc), opt_(std::move(options)) {
  // The TNC now sends this side its station text; the destructor stops the listener first and only
  // then unregisters.
  tnc_.SetRadio(this);
}

TelnetSide::~TelnetSide() {
  Stop();
  tnc_.SetRadio(nullptr);
}

void TelnetSide::Say(std::string_view line) { Log(std::string("Telnet: ") + std::string(line)); }

void TelnetSide::Log(std::string_view line) {
  if (opt_.log) opt_.log(line);
}

bool TelnetSide::Start(std::string* error) {
  // A second Start on a running listener changes nothing.
  if (listener_ >= 0) return true;
  const std::string where = opt_.address + ":" + std::to_string(opt_.port);
  // Off loopback, every call is asked a password, also one with no line in the users file, and so
  // the file is required.
  passwords_for_all_ = !IsLoopback(opt_.address);
  if (passwords_for_all_ && opt_.users_file.empty()) {
    *error = "Telnet listener on " + where + " not started: an address other than loopback needs USERSFILE";
    return false;
  }
  if (!opt_.users_file.empty()) {
    // The file is opened here only to refuse a start when it cannot be read; each login looks the
    // call up again through FindUser.
    LineReader file;
    int code = file.Open(opt_.users_file);
    if (code != 0) {
      *error = "Telnet listener on " + where + " not started: users file " + opt_.users_file + ": " +
               IoErrorText(code);
      return false;
    }
  }
  Network& net = *Plat().network;
  std::string why;
  listener_ = net.Listen(opt_.address, opt_.port, &why);
  if (listener_ < 0) {
    *error = "Telnet listener on " + where + " not started: " + why;
    return false;
  }
  // The port read back from the socket is the one logged.
  port_ = net.LocalPort(listener_);
  listen_watch_ = Plat().poller->Watch(listener_, IoIn, [this](unsigned) { OnListener(); });
  Say("listening on " + opt_.address + ":" + std::to_string(port_) +
      (opt_.users_file.empty() ? ", no passwords"
       : passwords_for_all_    ? ", a password for every call"
                               : ", passwords for the calls in " + opt_.users_file));
  return true;
}

void TelnetSide::Stop() {
  Poller& poller = *Plat().poller;
  Network& net = *Plat().network;
  for (auto& c : conns_) {
    // Stations are ended before the goodbye, so the firmware is told first; one write is tried,
    // and what the socket does not take is lost at Release.
    if (c->st == St::Online) EndStation(*c);
    if (!c->dead && c->st != St::Closing) {
      Send(*c, "\rServer shutting down. Goodbye.\r");
      WriteSome(*c);
    }
    Release(*c);
  }
  conns_.clear();
  if (listen_watch_ >= 0) poller.Unwatch(listen_watch_);
  if (listener_ >= 0) net.Close(listener_);
  listen_watch_ = listener_ = -1;
  listen_ready_ = false;
}

// --------------------------------------------- callbacks: bytes move only

void TelnetSide::OnListener() {
  // The connections are taken in Service; until then the listener is not
  // watched (it stays ready).
  listen_ready_ = true;
  // With no events watched, the ready listener cannot wake every wait; Service watches IoIn again
  // once AcceptWaiting has emptied the queue.
  Plat().poller->SetEvents(listen_watch_, 0);
}

void TelnetSide::OnReady(Conn* c, unsigned ready) {
  bool progress = false;
  // A hang-up triggers both a read and a write, so the last bytes in either direction still move.
  if (ready & (IoIn | IoClosed)) progress |= ReadSome(*c);
  if (ready & (IoOut | IoClosed)) progress |= WriteSome(*c);
  // A hang-up that moves no byte: the socket is done with.
  if ((ready & IoClosed) && !progress) c->eof = c->dead = true;
  // What was read (or the hang-up) is Service's work in the next pass, and
  // the wait before that pass must not last its bound: a callback may run
  // in any wait of a pass, also in one after this side's Service, and a
  // connection whose buffer is full is not watched until it is parsed.
  if (!c->raw.empty() || c->eof) more_input_ = true;
  Rewatch(*c);
}

bool TelnetSide::ReadSome(Conn& c) {
  bool progress = false;
  char buf[kReadChunk];
  // Input stops at kMaxInput; Rewatch then leaves IoIn off until Step has parsed some of it.
  while (!c.eof && c.raw.size() < kMaxInput) {
    long n = Plat().network->Read(c.handle, buf, std::min(sizeof buf, kMaxInput - c.raw.size()));
    // -1 is read as nothing waiting now; 0 ends the stream, and -2 also marks the socket dead.
    if (n == -1) break;
    progress = true;
    if (n <= 0) {
      c.eof = true;
      if (n == -2) c.dead = true;
      break;
    }
    c.raw.append(buf, static_cast<std::size_t>(n));
  }
  return progress;
}

bool TelnetSide::WriteSome(Conn& c) {
  if (c.dead || c.out.empty()) return false;
  long n = Plat().network->Write(c.handle, c.out.data(), c.out.size());
  // On -2 the pending output is dropped and the connection marked both dead and at end of input,
  // so nothing more is read or written.
  if (n == -2) {
    c.dead = c.eof = true;
    c.out.clear();
    return true;
  }
  // Any other result of zero or below leaves the output for a later write.
  if (n <= 0) return false;
  c.out.erase(0, static_cast<std::size_t>(n));
  return true;
}

void TelnetSide::Rewatch(Conn& c) {
  unsigned events = 0;
  if (!c.eof && c.raw.size() < kMaxInput) events |= IoIn;
  if (!c.dead && !c.out.empty()) events |= IoOut;
  Poller& poller = *Plat().poller;
  if (events == 0) {
    // Nothing to wait for; unwatched, a hung-up socket cannot wake the wait
    // over and over.
    if (c.watch >= 0) poller.Unwatch(c.watch);
    c.watch = -1;
  } else if (c.watch < 0) {
    Conn* p = &c;
    // The lambda holds the Conn's own address, which stays fixed while conns_ grows because each
    // Conn lives in a unique_ptr; Release unwatches before the entry is erased.
    c.watch = poller.Watch(c.handle, events, [this, p](unsigned ready) { OnReady(p, ready); });
  } else {
    poller.SetEvents(c.watch, events);
  }
}

// ---------------------------------------------------------------- Service

void TelnetSide::Service() {
  if (listener_ < 0) return;
  const int64_t now = Plat().poller->NowUs();
  // Cleared before the steps; a Step that leaves unparsed input, or a callback during the pass,
  // sets it again.
  more_input_ = false;
  // One count for the whole pass, so all connections together make at most kChecksPerPass password
  // checks.
  int checks = 0;
  for (std::size_t i = 0; i < conns_.size(); ++i) Step(*conns_[i], now, &checks);
  // Closed connections go, and make room for those that wait.
  std::erase_if(conns_, [](const std::unique_ptr<Conn>& c) { return c->handle < 0; });
  if (listen_ready_) AcceptWaiting(now);
  if (!listen_ready_ && listen_watch_ >= 0) Plat().poller->SetEvents(listen_watch_, IoIn);
  // Refusals that were not logged one by one are summed up once kBusyLogUs has passed since the
  // last busy line.
  if (busy_unlogged_ > 0 && now - busy_logged_us_ >= kBusyLogUs) {
    Say("busy:" + BusyCount());
    busy_logged_us_ = now;
  }
}

std::string TelnetSide::BusyCount() {
  // Reading the count resets it, so each refusal is reported once.
  if (busy_unlogged_ == 0) return {};
  std::string text = " (" + std::to_string(busy_unlogged_) + " more refused before)";
  busy_unlogged_ = 0;
  return text;
}

void TelnetSide::AcceptWaiting(int64_t now) {
  Network& net = *Plat().network;
  const Firmware& fw = tnc_.firmware();
  // A negative user or channel count gives 0 channels; the table holds kSpareConnections more, so
  // that connections over the limit can still be told they are refused.
  const std::size_t channels = static_cast<std::size_t>(std::max(0, std::min(fw.users, fw.channels)));
  while (conns_.size() < channels + kSpareConnections) {
    std::string peer;
    int h = net.Accept(listener_, &peer);
    if (h < 0) {
      listen_ready_ = false;
      return;
    }
    auto c = std::make_unique<Conn>();
    c->handle = h;
    c->peer = peer;
    c->address = AddressOf(peer);
    Conn& r = *c;
    // Decided before the new connection joins the table; connections already closing do not count.
    const bool busy = Active() >= channels;
    conns_.push_back(std::move(c));
    if (busy) {
      // One line a minute at most: a flood of connections is no flood of
      // log lines.
      if (busy_logged_us_ < 0 || now - busy_logged_us_ >= kBusyLogUs) {
        Say("busy: connection from " + peer + " refused" + BusyCount());
        busy_logged_us_ = now;
      } else {
        ++busy_unlogged_;
      }
      Close(r, "Busy: all " + std::to_string(channels) + " channels are in use. Please try again later.\r",
            now);
      continue;
    }
    // An address with enough recent failures waits before its first prompt.
    const int64_t slow = SlowUs(r.address, now);
    if (slow > 0) Say("login from " + peer + " slowed by " + Seconds(slow) + " after failed logins");
    r.st = St::Wait;
    r.due_us = now + slow;
    Rewatch(r);
  }
  // The table is full: the rest wait in the kernel's queue for a later pass.
}

void TelnetSide::Step(Conn& c, int64_t now, int* checks) {
  if (c.handle < 0) return;
  // Reads first, because a full buffer left its socket unwatched and only this pass can take more.
  ReadSome(c);
  // The input, line by line; a login's password check ends the parse of
  // this connection for this pass.
  std::size_t used = 0;
  while (used < c.raw.size() && c.st != St::Closing && !c.dead) {
    // Password checks are spread over the passes; a station's lines wait
    // here (and then in the socket) while the TNC holds enough of them.
    if (c.st == St::Password && *checks >= kChecksPerPass) break;
    // Lines of an online station wait here while the firmware holds kMaxWaitingLines of them for
    // the channel; the socket fills up behind them.
    if (c.st == St::Online && tnc_.firmware().Pending(c.channel) >= kMaxWaitingLines) break;
    const int before = *checks;
    TelnetInput::Result r = c.in.Feed(static_cast<uint8_t>(c.raw[used++]), &c.out);
    // Any byte that Feed reports on, not only a full line, restarts the idle time of an online
    // station.
    if (r != TelnetInput::Nothing && c.st == St::Online && opt_.idle_minutes > 0)
      c.due_us = now + int64_t{opt_.idle_minutes} * 60'000'000;
    if (r == TelnetInput::Line) HandleLine(c, now, checks);
    // A line that made a password check ends this connection's parse for the pass.
    if (*checks != before) break;
  }
  // After a close, the remaining input is thrown away.
  if (c.st == St::Closing) used = c.raw.size();  // what comes now is not read
  c.raw.erase(0, used);
  if (!c.raw.empty()) more_input_ = true;

  // End of input stops any login at once; an online station is ended in the firmware, and no
  // goodbye is sent.
  if (c.eof && c.st != St::Closing) {
    // The peer hung up: its station is gone, nothing more is said.
    if (c.st == St::Online) {
      Say(c.call + " from " + c.peer + " hung up");
      EndStation(c);
    }
    c.dead = true;
    c.st = St::Closing;
  }
  switch (c.st) {
    case St::Wait:
      if (now >= c.due_us) AskCall(c, now);
      break;
    case St::Call:
    case St::Password:
      if (now >= c.due_us) {
        Say("login from " + c.peer + " timed out");
        Close(c, "\rLogin timed out. Goodbye.\r", now);
      }
      break;
    case St::Online:
      // A due time of 0 means there is no idle limit.
      if (c.due_us > 0 && now >= c.due_us) {
        Say(c.call + " from " + c.peer + " idle for " + std::to_string(opt_.idle_minutes) +
            " minutes: disconnected");
        EndStation(c);
        Close(c, "\rIdle for " + std::to_string(opt_.idle_minutes) + " minutes. Goodbye.\r", now);
      }
      break;
    case St::Closing:
      break;
  }
  WriteSome(c);
  // A closing connection is released once its socket is dead, its output has all been sent, or its
  // linger time has run out.
  if (c.st == St::Closing && (c.dead || c.out.empty() || now >= c.due_us)) {
    Release(c);
    return;
  }
  Rewatch(c);
}

void TelnetSide::HandleLine(Conn& c, int64_t now, int* checks) {
  const std::string& line = c.in.line();
  switch (c.st) {
    case St::Wait:
    case St::Closing:
      return;  // typed before the prompt: dropped
    case St::Call: {
      std::string call;
      if (!ParseCall(line, &call)) {
        // The text is not logged: it may be a password typed too early.
        Say("failed login from " + c.peer + ": not a call sign");
        Refuse(c, now, "Not a call sign.");
        return;
      }
      c.call = call;
      c.hash.clear();
      // Without a users file, only a loopback listener lets a call in without a password. With a
      // file, a call that has a line is asked its password; a file that cannot be read also makes
      // every call be asked, with an empty hash.
      bool ask = passwords_for_all_;
      if (!opt_.users_file.empty()) {
        int code = FindUser(opt_.users_file, call, &c.hash);
        if (code == 0) {
          ask = true;
        } else if (code != -1) {
          // A file that cannot be read lets nobody in without a password.
          Say("users file " + opt_.users_file + ": " + IoErrorText(code));
          ask = true;
        }
      }
      if (!ask) {
        LoggedIn(c, now);
        return;
      }
      // Echo is turned off for the password and back on when it arrives or the connection closes.
      c.in.HideInput(true, &c.out);
      Send(c, "Password: ");
      c.st = St::Password;
      return;
    }
    case St::Password: {
      c.in.HideInput(false, &c.out);
      Send(c, "\r");
      ++*checks;
      bool ok = false;
      // A call with no hash still costs a full check, so it is refused in the same time as a wrong
      // password; the hash is dropped after the check.
      if (c.hash.empty())
        DecoyPasswordCheck(line);
      else
        ok = PasswordMatches(c.hash, line);
      c.hash.clear();
      if (ok) {
        LoggedIn(c, now);
        return;
      }
      Say("failed login for " + c.call + " from " + c.peer + ": wrong password");
      // Only wrong passwords count toward slowing the address; a bad call sign counts only toward
      // this connection's limit.
      NoteFailure(c.address, now);
      Refuse(c, now, "Login incorrect.");
      return;
    }
    case St::Online: {
      if (c.in.cut() > 0) {
        Say("line of " + c.call + " on channel " + std::to_string(c.channel) + " cut to " +
            std::to_string(kTelnetMaxLine) + " characters");
        Send(c, "Line too long: cut to " + std::to_string(kTelnetMaxLine) + " characters.\r");
      }
      tnc_.firmware().StationData(c.channel, line + "\r");
      return;
    }
  }
}

void TelnetSide::AskCall(Conn& c, int64_t now) {
  c.st = St::Call;
  c.due_us = now + kLoginUs;
  c.call.clear();
  Send(c, "Call sign: ");
}

void TelnetSide::Refuse(Conn& c, int64_t now, std::string_view why) {
  // c.failures counts refusals on this connection, while NoteFailure counts by address across
  // connections.
  ++c.failures;
  if (c.failures >= kMaxFailures) {
    Say(std::to_string(c.failures) + " failed logins from " + c.peer + ": disconnected");
    Close(c, std::string(why) + "\rToo many failed logins. Goodbye.\r", now);
    return;
  }
  Send(c, std::string(why) + "\r");
  // The next prompt after a pause; the login's time runs on from the
  // prompt.
  c.st = St::Wait;
  // The next prompt comes after at least kRetryUs, or later still when the address is being
  // slowed.
  c.due_us = now + std::max(kRetryUs, SlowUs(c.address, now));
}

void TelnetSide::LoggedIn(Conn& c, int64_t now) {
  // During Connect, the firmware's greeting for the new channel reaches this connection through
  // ToStation, before it is online.
  connecting_ = &c;
  const int ch = tnc_.firmware().Connect(c.call);
  connecting_ = nullptr;
  // A negative channel means the firmware had no free one.
  if (ch < 0) {
    Say("busy: " + c.call + " from " + c.peer + " refused, no free channel");
    Close(c, "Busy: no channel is free. Please try again later.\r", now);
    return;
  }
  c.channel = ch;
  c.st = St::Online;
  // A due time of 0 marks a station with no idle limit.
  c.due_us = opt_.idle_minutes > 0 ? now + int64_t{opt_.idle_minutes} * 60'000'000 : 0;
  Say(c.call + " logged in from " + c.peer + " on channel " + std::to_string(ch));
}

// ------------------------------------------------------------ the station

void TelnetSide::Send(Conn& c, std::string_view pc_text) {
  // Text for a dead or closing connection is dropped.
  if (c.dead || c.st == St::Closing) return;
  std::string wire;
  c.out_codec.Encode(pc_text, &wire);
  // A peer that lets kMaxOutput bytes pile up is closed: its buffered output is thrown away and
  // replaced by the goodbye, which is written straight into out without the size check.
  if (c.out.size() + wire.size() > kMaxOutput) {
    Say((c.call.empty() ? std::string("connection") : c.call) + " from " + c.peer +
        " does not read its output: disconnected");
    if (c.st == St::Online) EndStation(c);
    c.out.clear();
    c.out_codec.Encode("\rOutput not read: disconnected.\r", &c.out);
    c.st = St::Closing;
    c.due_us = Plat().poller->NowUs() + kLingerUs;
    return;
  }
  c.out += wire;
}

void TelnetSide::Close(Conn& c, std::string_view pc_text, int64_t now) {
  Send(c, pc_text);
  // Echo is turned back on, so a close during the password prompt leaves the peer's terminal
  // echoing.
  if (c.st != St::Closing) {  // (else the output overflowed: already closing)
    c.in.HideInput(false, &c.out);
    c.st = St::Closing;
    c.due_us = now + kLingerUs;
  }
  WriteSome(c);
}

void TelnetSide::EndStation(Conn& c) {
  // Sets the channel to -1 afterwards, so a second call does not tell the firmware again.
  if (c.channel >= 0) tnc_.firmware().StationGone(c.channel);
  c.channel = -1;
}

void TelnetSide::Release(Conn& c) {
  if (c.handle < 0) return;
  Network& net = *Plat().network;
  if (c.watch >= 0) Plat().poller->Unwatch(c.watch);
  c.watch = -1;
  // What the peer sent last is read away, so that closing does not reset
  // the connection before it has read our last words.
  char buf[kReadChunk];
  // At most 16 reads are made, so a peer that keeps sending cannot hold the close up.
  for (int i = 0; i < 16 && !c.eof && net.Read(c.handle, buf, sizeof buf) > 0; ++i) {
  }
  net.Close(c.handle);
  c.handle = -1;
  // The channel is cleared so that OnChannel can never match a released connection.
  c.channel = -1;
}

TelnetSide::Conn* TelnetSide::OnChannel(int channel) const {
  // Only online connections hold a channel here; one still at the prompt or closing is not found.
  for (const auto& c : conns_)
    if (c->handle >= 0 && c->channel == channel && c->st == St::Online) return c.get();
  return nullptr;
}

std::size_t TelnetSide::Active() const {
  std::size_t n = 0;
  for (const auto& c : conns_)
    if (c->handle >= 0 && c->st != St::Closing) ++n;
  return n;
}

void TelnetSide::ToStation(int channel, std::string_view data) {
  Conn* c = OnChannel(channel);
  // Outside Connect, connecting_ is null and text for a channel with no online station is dropped.
  if (!c) c = connecting_;  // the TNC's own greeting, inside Connect
  if (!c) return;
  Send(*c, data);
  WriteSome(*c);
  // Send may have released nothing, but a write error can mark the socket dead; the watch is
  // updated only while the handle is open.
  if (c->handle >= 0) Rewatch(*c);
}

void TelnetSide::DropStation(int channel) {
  Conn* c = OnChannel(channel);
  if (!c) return;
  // Cleared before closing, so a later EndStation does not tell the firmware about a channel it
  // has already let go.
  c->channel = -1;  // the TNC has let the channel go
  Say(c->call + " on channel " + std::to_string(channel) + " disconnected by the server");
  c->st = St::Closing;
  c->due_us = Plat().poller->NowUs() + kLingerUs;
  WriteSome(*c);
  Rewatch(*c);
}

std::size_t TelnetSide::Backlog(int channel) const {
  // Bytes waiting to be written to the station on the channel; 0 when no online station is there.
  Conn* c = OnChannel(channel);
  return c ? c->out.size() : 0;
}

// The earliest time Service has work, or -1 when none: unparsed input makes it now, a login uses
// its due time, and an online station uses its idle time.
int64_t TelnetSide::NextDueUs() const {
  int64_t due = -1;
  auto take = [&due](int64_t t) {
    if (due < 0 || t < due) due = t;
  };
  if (more_input_) take(Plat().poller->NowUs());
  for (const auto& c : conns_) {
    if (c->handle < 0) continue;
    // An online station with no idle limit has no deadline.
    if (c->st == St::Online && c->due_us == 0) continue;
    // A closing connection with nothing left to send goes in the next pass.
    const bool done = c->st == St::Closing && (c->dead || c->out.empty());
    take(done ? Plat().poller->NowUs() : c->due_us);
  }
  return due;
}

// ------------------------------------------------------- slowed addresses

int64_t TelnetSide::SlowUs(const std::string& address, int64_t now) {
  // Strikes are kept by address, so separate connections from one address share them.
  auto it =
      std::find_if(strikes_.begin(), strikes_.end(), [&](const Strike& s) { return s.address == address; });
  if (it == strikes_.end()) return 0;
  // An address with no failure for longer than kForgetUs is forgotten when it is looked up.
  if (now - it->last_us > kForgetUs) {
    strikes_.erase(it);
    return 0;
  }
  // Nothing for the first few; then 5 s, doubled with every failure more.
  if (it->failures < kMaxFailures) return 0;
  // With failures equal to kMaxFailures the wait is 5 s, one more gives 10 s and two more 20 s;
  // eight doublings at most give 1280 s, and kMaxSlowUs caps the result below that.
  const int doublings = std::min(it->failures - kMaxFailures, 8);
  return std::min(kMaxSlowUs, int64_t{5'000'000} << doublings);
}

void TelnetSide::NoteFailure(const std::string& address, int64_t now) {
  auto it =
      std::find_if(strikes_.begin(), strikes_.end(), [&](const Strike& s) { return s.address == address; });
  if (it == strikes_.end()) {
    // When the table is full, the address whose last failure is oldest is evicted, so the table
    // never grows past kMaxAddresses.
    if (strikes_.size() >= kMaxAddresses) {
      // Full: the entry whose last failure is oldest makes room.
      auto oldest = std::min_element(strikes_.begin(), strikes_.end(),
                                     [](const Strike& a, const Strike& b) { return a.last_us < b.last_us; });
      strikes_.erase(oldest);
    }
    // A new entry starts at 0 failures and is counted up just below, like an existing one.
    strikes_.push_back({address, 0, now});
    it = strikes_.end() - 1;
  }
  ++it->failures;
  it->last_us = now;
}

}  // namespace vorn
