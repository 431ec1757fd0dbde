/*
 * Runs the radio side of an in-process TNC over a TCP connection to an AGW modem, and reads its
 * ATTACH line. Service drives everything: it polls the pipe, moves the phase from Idle through
 * Connecting, Greeting and Registering to Ready by frames and deadlines, feeds input bytes through
 * the decoder into OnFrame, then services the links and flushes. Send only appends encoded frames
 * to output_, and Flush writes them in one go; a failed write sets stuck_, which Service turns
 * into Fail. Fail and Stop both end the links and call Close, and NextDueUs tells the poller when
 * Service must run again.
 */
#include "links/agw.h"

#include <algorithm>

#include "links/side_text.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// ASCII-only upper-casing: 'a' to 'z' lose 32, so 'k' (107) gives 'K' (75); every other byte,
// including non-ASCII ones, comes back unchanged.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

// Builds into a fresh AgwSettings and copies it to *s only on success, so a refused line leaves *s
// untouched; only the name is carried over from *s, and every field not on the line takes its
// default.
bool ParseAgwAttach(std::string_view line, AgwSettings* s, std::string* error) {
  AgwSettings r;
  r.name = s->name;
  std::string_view v;
  // Always returns false so that each check can end with return refuse(...); error may be null,
  // and then nothing is written.
  auto refuse = [error](const char* what) {
    if (error) *error = std::string("Error: ") + what + " not specified correctly";
    return false;
  };
  if (!ParamText(line, "CALL=", &v) || !ParamCallSign(v)) return refuse("CALL=");
  r.call = UpperText(v);
  // HOST=, RADIO=, PACLEN= and USERS= are optional: when absent the default stays, and when
  // present but malformed or out of range the whole line is refused.
  if (ParamText(line, "HOST=", &v) && !ParamHostPort(v, 8000, &r.host, &r.tcp_port)) return refuse("HOST=");
  if (ParamText(line, "RADIO=", &v) && !ParamNumber(v, 0, 255, &r.radio)) return refuse("RADIO=");
  if (ParamText(line, "PACLEN=", &v) && !ParamNumber(v, 1, 256, &r.paclen)) return refuse("PACLEN=");
  if (ParamText(line, "USERS=", &v) && !ParamNumber(v, 1, 10, &r.users)) return refuse("USERS=");
  // Plain substring search: if both DELETEON and DELETEOFF appear, DELETEOFF is checked last and
  // wins; MONITORON can only switch monitoring on.
  if (line.find("DELETEON") != std::string_view::npos) r.remote_delete = true;
  if (line.find("DELETEOFF") != std::string_view::npos) r.remote_delete = false;
  if (line.find("MONITORON") != std::string_view::npos) r.monitor = true;
  *s = std::move(r);
  return true;
}

// ------------------------------------------------------------------ client

AgwClient::AgwClient(InprocTnc& tnc, AgwSettings settings, LogSink log)
    : tnc_(tnc),
      settings_(std::move(settings)),
      log_(std::move(log)),
      pipe_(settings_.host, settings_.tcp_port) {
  // The destructor clears this again after Stop, so the TNC is not left pointing at a destroyed
  // client.
  tnc_.SetRadio(this);
}

AgwClient::~AgwClient() {
  // Stop runs first, while this is still the TNC's radio side, so links are disconnected and
  // cleared before the TNC lets go.
  Stop();
  tnc_.SetRadio(nullptr);
}

void AgwClient::Say(std::string_view text) {
  if (log_) log_("AGW " + settings_.name + ": " + std::string(text));
}

void AgwClient::Log(std::string_view line) { Say(line); }

std::string AgwClient::Where() const { return settings_.host + ":" + std::to_string(settings_.tcp_port); }

// Case-insensitive for ASCII letters only, and lengths must match: "N0CALL" matches "n0call" but
// not "N0CALL-1".
bool AgwClient::SameCall(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

// Refuses only an empty call. Otherwise it resets phase and back-off and tries to connect at once,
// returning true even if that attempt fails, because Fail has already scheduled a retry.
bool AgwClient::Start(std::string* error) {
  if (settings_.call.empty()) {
    if (error) *error = "no call sign to register";
    return false;
  }
  phase_ = Phase::Idle;
  backoff_us_ = kAgwFirstBackoffUs;
  Say("modem at " + Where() + ", call " + settings_.call + ", radio port " + std::to_string(settings_.radio));
  TryConnect(Plat().poller->NowUs());
  return true;
}

// A failed Open goes straight to Fail. A successful Open only starts the connect, which Service
// completes when Poll reports Open, within kAgwAnswerUs.
void AgwClient::TryConnect(int64_t now) {
  std::string err;
  if (!pipe_.Open(&err)) {
    Fail("cannot connect to the modem at " + Where() + ": " + err);
    return;
  }
  phase_ = Phase::Connecting;
  deadline_us_ = now + kAgwAnswerUs;
}

// Resets everything tied to one TCP connection, including the decoder out of its error state, so a
// new connection starts on a frame boundary; phase, back-off and links are left to the caller.
void AgwClient::Close() {
  pipe_.Close();
  output_.clear();
  stuck_ = false;
  decoder_.Reset();
  x_out_ = false;
  next_x_us_ = deadline_us_ = -1;
  told_no_y_ = false;
  modem_text_.clear();
}

void AgwClient::Fail(const std::string& reason) {
  // Only links that reached the firmware (channel >= 0) are reported as gone; links with channel
  // -1 were only being ended and are dropped without notice.
  int gone = 0;
  for (Link& l : links_) {
    if (l.channel < 0) continue;
    tnc_.firmware().StationGone(l.channel);
    ++gone;
  }
  links_.clear();
  connecting_ = nullptr;
  Close();
  phase_ = Phase::Idle;
  next_try_us_ = Plat().poller->NowUs() + backoff_us_;
  std::string line = reason;
  if (gone > 0) line += "; " + std::to_string(gone) + (gone == 1 ? " station" : " stations") + " hung up";
  Say(line + "; trying again in " + SecondsText(backoff_us_));
  // The retry just scheduled used the old back-off, so successive failures wait 1, 2, 4, 8 and 16
  // s, then 30 s each time, until a registration resets it.
  backoff_us_ = std::min(backoff_us_ * 2, kAgwMaxBackoffUs);
}

void AgwClient::Send(char kind, std::string_view to, std::string_view data, uint8_t port, uint8_t pid) {
  // 0xFF stands for the configured radio port; links pass the port their 'C' frame came in on
  // instead.
  if (port == 0xFF) port = static_cast<uint8_t>(settings_.radio);
  output_ += EncodeAgw(kind, port, settings_.call, to, data, pid);
}

void AgwClient::Flush() {
  if (output_.empty()) return;
  std::string err;
  // Fail is left to Service, which checks stuck_ after its own Flush; the pending output is
  // discarded either way.
  if (!pipe_.Write(output_, &err)) stuck_ = true;
  output_.clear();
}

void AgwClient::Service() {
  if (phase_ == Phase::Stopped) return;
  const int64_t now = Plat().poller->NowUs();
  if (phase_ == Phase::Idle) {
    if (now >= next_try_us_) TryConnect(now);
    return;
  }
  std::string in, err;
  // Poll returns both the new bytes and the pipe state; bytes are decoded before a Closed state is
  // acted on, so frames sent just before the modem hung up are still handled.
  const BytePipe::State pipe_state = pipe_.Poll(&in, kPipeMaxInput, &err);
  if (phase_ == Phase::Connecting) {
    if (pipe_state == BytePipe::State::Closed) {
      Fail("cannot connect to the modem at " + Where() + ": " + err);
    } else if (pipe_state == BytePipe::State::Open) {
      // 'R' and 'G' go out together; only the 'G' answer advances to Registering, while the 'R'
      // answer just fills modem_text_.
      phase_ = Phase::Greeting;
      Send('R');
      Send('G');
      deadline_us_ = now + kAgwAnswerUs;
      Flush();
    } else if (now >= deadline_us_) {
      Fail("no connection to the modem at " + Where() + " within " + SecondsText(kAgwAnswerUs));
    }
    return;
  }

  for (std::size_t i = 0; i < in.size(); ++i) {
    AgwDecoder::Status st = decoder_.Feed(static_cast<uint8_t>(in[i]));
    if (st == AgwDecoder::Error) {
      Fail("garbage from the modem at " + Where() + " (" + decoder_.error() + "), connection closed");
      return;
    }
    if (st == AgwDecoder::Frame) {
      OnFrame(decoder_.frame());
      if (phase_ == Phase::Idle) return;  // the frame ended the connection
    }
  }
  if (pipe_state == BytePipe::State::Closed) {
    Fail("the modem at " + Where() + " closed the connection");
    return;
  }
  // deadline_us_ is -1 when no answer is awaited, for example between a refused 'X' and its retry.
  if (phase_ != Phase::Ready && deadline_us_ >= 0 && now >= deadline_us_) {
    Fail("no answer from the modem at " + Where() + " within " + SecondsText(kAgwAnswerUs));
    return;
  }
  // Retries a refused registration on the same connection once next_x_us_, set from the back-off
  // at the refusal, has passed.
  if (phase_ == Phase::Registering && !x_out_ && next_x_us_ >= 0 && now >= next_x_us_) {
    Send('X');
    x_out_ = true;
    next_x_us_ = -1;
    deadline_us_ = now + kAgwAnswerUs;
  }
  if (phase_ == Phase::Ready) ServiceLinks(now);
  Flush();
  // Checked after this pass's Flush, so a write failure in any Flush since the last pass ends the
  // connection here.
  if (stuck_) Fail("the modem at " + Where() + " takes nothing more");
}

// -1 means nothing is due; a time at or before now means Service should run at once.
int64_t AgwClient::NextDueUs() const {
  // A negative value means no time, so earlier(-1, 5) is 5 and earlier(3, 5) is 3.
  auto earlier = [](int64_t a, int64_t b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); };
  switch (phase_) {
    case Phase::Stopped:
      return -1;
    case Phase::Idle:
      return next_try_us_;
    case Phase::Connecting:
    case Phase::Greeting:
    case Phase::Registering:
      // What a callback brought in a wait of the last pass is taken now.
      if (pipe_.Due()) return Plat().poller->NowUs();
      return earlier(deadline_us_, next_x_us_);
    case Phase::Ready:
      break;
  }
  const int64_t now = Plat().poller->NowUs();
  if (pipe_.Due()) return now;
  int64_t due = -1;
  // A link awaiting a 'Y' answer contributes only its answer timeout. Held text with room in the
  // window, or a closing link with nothing left, needs a pass now; held text or unacknowledged
  // frames of a closing link wait for the next query time.
  for (const Link& l : links_) {
    if (l.closing) due = earlier(due, l.close_by_us);
    if (l.query_out) {
      due = earlier(due, l.query_sent_us + kAgwQueryAnswerUs);
      continue;
    }
    if (!l.held.empty() && l.outstanding < kAgwWindow) return now;
    if (!l.held.empty() || (l.closing && l.outstanding > 0)) due = earlier(due, l.next_query_us);
    if (l.closing && l.held.empty() && l.outstanding == 0) return now;
  }
  return due;
}

// ------------------------------------------------------------------ frames

void AgwClient::OnFrame(const AgwFrame& f) {
  const int64_t now = Plat().poller->NowUs();
  // 'R', 'G' and 'X' drive the connection phases; every other kind is handled only once Ready.
  switch (f.kind) {
    case 'R':
      // AgwNumber gives 0 for missing bytes, so a short answer reads as version 0.0.
      modem_text_ =
          "version " + std::to_string(AgwNumber(f.data, 0)) + "." + std::to_string(AgwNumber(f.data, 4));
      return;
    case 'G': {
      if (phase_ != Phase::Greeting) return;
      // "n;Port1 text;Port2 text;..."
      std::string_view list = f.data;
      std::size_t semi = list.find(';');
      int count = 0;
      std::string_view head = list.substr(0, semi);
      // A malformed count becomes 0, which makes every RADIO fail the check below.
      if (!ParamNumber(head, 0, 255, &count)) count = 0;
      std::string described;
      std::string_view rest = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
      // Walks the entries after the count to the one at index radio: with radio 1 and "2;Port1
      // a;Port2 b" it passes "Port1 a" and keeps "Port2 b". A shorter list leaves described empty.
      for (int i = 0; i <= settings_.radio && !rest.empty(); ++i) {
        std::size_t end = rest.find(';');
        if (i == settings_.radio) described = Shown(rest.substr(0, end), 60);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      // RADIO counts from 0, so a count of 2 allows only 0 and 1.
      if (settings_.radio >= count) {
        Fail("radio port " + std::to_string(settings_.radio) + " is not one of the " + std::to_string(count) +
             " ports of the modem at " + Where() + " (RADIO= counts from 0)");
        return;
      }
      if (!modem_text_.empty()) modem_text_ += ", ";
      modem_text_ += "radio port " + std::to_string(settings_.radio) + " \"" + described + "\"";
      phase_ = Phase::Registering;
      Send('X');
      x_out_ = true;
      deadline_us_ = now + kAgwAnswerUs;
      return;
    }
    case 'X':
      // An 'X' answer while none is outstanding is ignored.
      if (phase_ != Phase::Registering || !x_out_) return;
      x_out_ = false;
      deadline_us_ = -1;
      // Only a first data byte of 1 registers; an empty answer counts as a refusal.
      if (!f.data.empty() && f.data[0] == 1) {
        phase_ = Phase::Ready;
        backoff_us_ = kAgwFirstBackoffUs;
        Say(settings_.call + " registered at the modem at " + Where() + " (" + modem_text_ + ")");
        if (settings_.monitor) Send('m');
        return;
      }
      // A refusal keeps the connection and schedules another 'X' through next_x_us_, and the
      // back-off doubles as it does for failures.
      next_x_us_ = now + backoff_us_;
      Say("the modem at " + Where() + " refused to register " + settings_.call +
          " (is another program using that call?); asking again in " + SecondsText(backoff_us_));
      backoff_us_ = std::min(backoff_us_ * 2, kAgwMaxBackoffUs);
      return;
    default:
      break;
  }
  if (phase_ != Phase::Ready) return;

  // The station is the call that is not ours.
  std::string_view remote;
  // remote stays empty when neither call is ours; every handler below except the monitor then
  // ignores the frame.
  if (SameCall(f.call_from, settings_.call))
    remote = f.call_to;
  else if (SameCall(f.call_to, settings_.call))
    remote = f.call_from;

  switch (f.kind) {
    case 'C':
      // Only a connect from the remote station to our call opens a link; a 'C' with our call as
      // sender is not acted on.
      if (!remote.empty() && remote == f.call_from) OnConnect(f);
      return;
    case 'D':
      // Data for a link with channel -1, one only being ended after a busy refusal, is dropped.
      if (Link* l = ByRemote(remote); l && l->channel >= 0) OnData(*l, f.data);
      return;
    case 'd':
      // Removes the first link with that call only, and tells the firmware only if the link had a
      // channel.
      for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->remote != remote || remote.empty()) continue;
        if (it->channel >= 0) tnc_.firmware().StationGone(it->channel);
        links_.erase(it);
        return;
      }
      return;
    case 'Y':
      if (Link* l = ByRemote(remote); l && l->query_out) {
        // The modem's count is capped at a million before becoming an int, then the frames sent
        // after the query went out are added; an answer of 2 with 1 frame sent since gives 3
        // outstanding.
        l->outstanding =
            static_cast<int>(std::min<uint32_t>(AgwNumber(f.data), 1'000'000)) + l->sent_since_query;
        l->query_out = false;
        l->next_query_us = now + kAgwQueryUs;
      }
      return;
    case 'I':
    case 'U':
    case 'S':
      if (settings_.monitor) OnMonitor(f);
      return;
    default:
      return;
  }
}

void AgwClient::OnConnect(const AgwFrame& f) {
  const int64_t now = Plat().poller->NowUs();
  // The same station again: its old link is over.
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->remote != f.call_from) continue;
    if (it->channel >= 0) tnc_.firmware().StationGone(it->channel);
    links_.erase(it);
    break;
  }
  Link& l = links_.emplace_back();
  l.remote = f.call_from;
  l.port = f.port;
  // connecting_ is set only for the duration of Connect and is handed to TextTarget by ToStation,
  // so the link can be found while its channel is not yet set; std::list keeps this pointer valid
  // while other links come and go.
  connecting_ = &l;
  const int channel = tnc_.firmware().Connect(l.remote);
  connecting_ = nullptr;
  if (channel >= 0) {
    l.channel = channel;
    return;
  }
  // Channel -1 marks a link the firmware never saw: it only carries the busy text and then a
  // disconnect.
  l.channel = -1;
  // Links being ended are bounded too: past kAgwMaxClosing, a station that
  // finds every channel busy is disconnected without the text.
  std::size_t closing = 0;
  for (const Link& other : links_) closing += other.closing ? 1 : 0;
  if (closing >= kAgwMaxClosing) {
    Say(l.remote + " connected with every channel busy: disconnected");
    Send('d', l.remote, {}, l.port);
    // The refused link was added last by emplace_back, so pop_back removes exactly it.
    links_.pop_back();
    return;
  }
  Say(l.remote + " connected with every channel busy: told so and disconnected");
  l.held = kAgwBusyText;
  l.closing = true;
  // ServiceLinks disconnects at close_by_us even if the busy text is not yet out.
  l.close_by_us = now + kAgwCloseUs;
}

void AgwClient::OnData(Link& l, std::string_view data) {
  // The link's line buffer joins lines split across frames, so the firmware gets whole lines with
  // this link's channel.
  l.lines.Take(data, [&](std::string_view line) { tnc_.firmware().StationData(l.channel, line); });
}

void AgwClient::OnMonitor(const AgwFrame& f) {
  // The modem's text: a header line, then the information, CR between.
  Say("heard " + Shown(f.call_from, 10) + ">" + Shown(f.call_to, 10) + ": " + Shown(f.data, 120));
}

// ------------------------------------------------------------------ links

bool AgwClient::Pump(Link& l, int64_t /*now*/) {
  bool sent = false;
  // max(1, ...) keeps a zero paclen from stalling the loop.
  const std::size_t paclen = static_cast<std::size_t>(std::max(1, settings_.paclen));
  // Sends while fewer than kAgwWindow frames are at the modem: with paclen 128, 300 held bytes and
  // none outstanding it sends 128, 128 and 44 bytes and leaves 3 outstanding.
  while (!l.held.empty() && l.outstanding < kAgwWindow) {
    const std::size_t n = std::min(paclen, l.held.size());
    Send('D', l.remote, std::string_view(l.held).substr(0, n), l.port, kAgwPidText);
    l.held.erase(0, n);
    ++l.outstanding;
    ++l.sent_since_query;
    sent = true;
  }
  return sent;
}

void AgwClient::ServiceLinks(int64_t now) {
  for (auto it = links_.begin(); it != links_.end();) {
    Link& l = *it;
    // The close deadline is checked first, so a link that cannot drain within kAgwCloseUs is
    // disconnected with text still held.
    if (l.closing && now >= l.close_by_us) {
      Say("link to " + l.remote + " ended after " + SecondsText(kAgwCloseUs) + " with text still unsent");
      Send('d', l.remote, {}, l.port);
      it = links_.erase(it);
      continue;
    }
    if (l.query_out && now - l.query_sent_us >= kAgwQueryAnswerUs) {
      // A modem that does not answer: count its queue as sent, so that text
      // and disconnects still go, a window at a time.
      if (!told_no_y_) Say("the modem does not answer 'Y' (frames queued): output is paced by time only");
      told_no_y_ = true;
      l.query_out = false;
      // Counts only the frames sent since the unanswered query as queued and allows a new query at
      // once; with no answers, each window of frames then waits kAgwQueryAnswerUs for the next.
      l.outstanding = l.sent_since_query;
      l.sent_since_query = 0;
      l.next_query_us = now;
    }
    Pump(l, now);
    // A closing link is disconnected only when its text is gone, nothing is reported queued and no
    // query is pending, because a modem drops queued frames on 'd'.
    if (l.closing && l.held.empty() && l.outstanding == 0 && !l.query_out) {
      Send('d', l.remote, {}, l.port);
      it = links_.erase(it);
      continue;
    }
    // A query is needed when the window is full with text waiting, or when a closing link still
    // has frames at the modem; after each answer, next_query_us spaces queries by kAgwQueryUs.
    const bool need = (!l.held.empty() && l.outstanding >= kAgwWindow) || (l.closing && l.outstanding > 0);
    if (need && !l.query_out && now >= l.next_query_us) {
      Send('Y', l.remote, {}, l.port);
      l.query_out = true;
      l.query_sent_us = now;
      l.sent_since_query = 0;
    }
    ++it;
  }
}

AgwClient::Link* AgwClient::ByChannel(int channel) { return OnChannel(links_, channel); }

const AgwClient::Link* AgwClient::ByChannel(int channel) const { return OnChannel(links_, channel); }

AgwClient::Link* AgwClient::ByRemote(std::string_view remote) {
  // An empty call never matches, so frames whose remote is not known find no link.
  if (remote.empty()) return nullptr;
  for (Link& l : links_)
    if (l.remote == remote) return &l;
  return nullptr;
}

// ------------------------------------------------------------------ the server's side

void AgwClient::ToStation(int channel, std::string_view data) {
  // Text goes into the link's held buffer, bounded by kAgwMaxHeld with a log line through Say, and
  // leaves in later passes of ServiceLinks.
  if (Link* l = TextTarget(links_, connecting_, channel))
    l->Hold(data, kAgwMaxHeld, [this](std::string_view text) { Say(text); });
}

void AgwClient::DropStation(int channel) {
  Link* l = ByChannel(channel);
  // An unknown channel is ignored; LetGo gets the time by which the link must be ended.
  if (l) l->LetGo(Plat().poller->NowUs() + kAgwCloseUs);
}

std::size_t AgwClient::Backlog(int channel) const {
  const Link* l = ByChannel(channel);
  // 0 for an unknown channel, so the server is not held back by a link that is gone.
  return l ? l->held.size() : 0;
}

void AgwClient::Unproto(std::string_view text) {
  if (phase_ != Phase::Ready) {
    Say("beacon not sent: no modem");
    return;
  }
  // Flushed at once instead of at the end of the next Service pass.
  Send('M', kAgwBeaconTo, text, 0xFF, kAgwPidText);
  Flush();
}

void AgwClient::Stop() {
  if (phase_ == Phase::Stopped) return;
  // Links exist only once Ready, so 'd' frames are sent only then, and flushed before Close
  // discards the output.
  if (phase_ == Phase::Ready) {
    for (const Link& l : links_) Send('d', l.remote, {}, l.port);
    Flush();
  }
  if (!links_.empty()) Say("stopped: " + std::to_string(links_.size()) + " links ended");
  links_.clear();
  connecting_ = nullptr;
  Close();
  phase_ = Phase::Stopped;
}

}  // namespace vorn
