/*
 * Runs the AX.25 link layer for an in-process TNC over a KISS byte pipe, in phases Idle, Opening
 * and Ready driven by Service on each polling pass. Bytes from the pipe are deframed and given to
 * an ax25::Station, whose callbacks (LinkUp, LinkData, LinkDown) hand stations and their lines to
 * the firmware through one record per link. Text from the server waits in the record until Pump
 * feeds it to the link within its window, and every KISS byte to send collects in out_ until Flush
 * writes it. Any pipe failure goes through Fail, which hangs up every station and schedules a
 * retry.
 */
#include "links/kiss_side.h"

#include <algorithm>

#include "platform/platform.h"

namespace vorn {

namespace {

// Truncates to whole milliseconds: 2'500'999 us gives 2500 ms.
ax25::Millis Ms(int64_t us) { return us / 1000; }

}  // namespace

// Fills a fresh KissSettings and copies it out only at the end, so a refused line leaves *s
// unchanged apart from nothing; only the name is carried over. HOST= decides TCP; PORT= and BAUD=
// are read only when HOST= is absent.
bool ParseKissAttach(std::string_view line, KissSettings* s, std::string* error) {
  KissSettings r;
  r.name = s->name;
  std::string_view v;
  auto refuse = [error](const char* what) {
    if (error) *error = std::string("Error: ") + what + " not specified correctly";
    return false;
  };
  if (!ParamText(line, "CALL=", &v) || !ParamCallSign(v)) return refuse("CALL=");
  r.call = UpperText(v);
  if (ParamText(line, "HOST=", &v)) {
    if (!ParamHostPort(v, 8001, &r.host, &r.tcp_port)) return refuse("HOST=");
    r.tcp = true;
  } else {
    r.tcp = false;
    if (!ParamText(line, "PORT=", &v) || !ParamNumber(v, 1, 255, &r.serial_port)) return refuse("PORT=");
    if (!ParamText(line, "BAUD=", &v) || !ParamNumber(v, 1, 999999, &r.baud)) return refuse("BAUD=");
  }
  // Optional keys: an absent one keeps the KissSettings default, a present one out of its range
  // refuses the line.
  if (ParamText(line, "RADIO=", &v) && !ParamNumber(v, 0, 15, &r.radio)) return refuse("RADIO=");
  if (ParamText(line, "PACLEN=", &v) && !ParamNumber(v, 1, 256, &r.paclen)) return refuse("PACLEN=");
  if (ParamText(line, "MAXFRAME=", &v) && !ParamNumber(v, 1, 7, &r.maxframe)) return refuse("MAXFRAME=");
  if (ParamText(line, "USERS=", &v) && !ParamNumber(v, 1, 10, &r.users)) return refuse("USERS=");
  struct Byte {
    const char* key;
    int* value;
  } bytes[] = {{"TXDELAY=", &r.txdelay},
               {"PERSIST=", &r.persist},
               {"SLOTTIME=", &r.slottime},
               {"TXTAIL=", &r.txtail},
               {"FULLDUPLEX=", &r.fullduplex}};
  for (const Byte& b : bytes) {
    if (!ParamText(line, b.key, &v)) continue;
    // The message is built by dropping the key's '=' and adding it back, giving the same "TXDELAY=
    // not specified correctly" form as the other keys.
    if (!ParamNumber(v, 0, 255, b.value)) {
      std::string key(b.key);
      key.pop_back();
      if (error) *error = "Error: " + key + "= not specified correctly";
      return false;
    }
  }
  // A plain substring search: MONITORON anywhere in the line turns monitoring on.
  if (line.find("MONITORON") != std::string_view::npos) r.monitor = true;
  *s = std::move(r);
  return true;
}

// ------------------------------------------------------------------ side

KissSide::KissSide(InprocTnc& tnc, KissSettings settings, LogSink log, std::unique_ptr<BytePipe> pipe)
    : tnc_(tnc), settings_(std::move(settings)), log_(std::move(log)), pipe_(std::move(pipe)) {
  // PORT= counts from 1, so PORT=1 opens serial port 0.
  if (!pipe_) {
    if (settings_.tcp)
      pipe_ = std::make_unique<TcpPipe>(settings_.host, settings_.tcp_port);
    else
      pipe_ = std::make_unique<SerialPipe>(settings_.serial_port - 1, settings_.baud);
  }
  tnc_.SetRadio(this);
}

// Stop first, then unregistering, so the TNC never calls into a side that is gone.
KissSide::~KissSide() {
  Stop();
  tnc_.SetRadio(nullptr);
}

void KissSide::Say(std::string_view text) {
  if (log_) log_("KISS " + settings_.name + ": " + std::string(text));
}

void KissSide::Log(std::string_view line) { Say(line); }

// Only an unparsable call sign fails the start; a TNC that cannot be opened goes through Fail and
// is retried after the back-off, and Start still returns true.
bool KissSide::Start(std::string* error) {
  ax25::Callsign c;
  if (!ax25::Callsign::Parse(settings_.call, &c)) {
    if (error) *error = "no call sign to answer to";
    return false;
  }
  phase_ = Phase::Idle;
  backoff_us_ = kKissFirstBackoffUs;
  Say("TNC at " + pipe_->Where() + ", call " + settings_.call + ", radio port " +
      std::to_string(settings_.radio));
  TryOpen(Plat().poller->NowUs());
  return true;
}

// Success here only means the pipe has begun opening; Service moves on to Ready once Poll stops
// reporting Opening, or fails at the deadline 10 s from now.
void KissSide::TryOpen(int64_t now) {
  std::string err;
  if (!pipe_->Open(&err)) {
    Fail("cannot open the TNC at " + pipe_->Where() + ": " + err);
    return;
  }
  phase_ = Phase::Opening;
  deadline_us_ = now + kKissOpenUs;
}

void KissSide::Opened(int64_t /*now*/) {
  phase_ = Phase::Ready;
  deadline_us_ = -1;
  backoff_us_ = kKissFirstBackoffUs;
  // The deframer is emptied so bytes of a frame cut off by an earlier failure cannot join the
  // first frame of this connection.
  deframer_.Reset();
  ax25::StationConfig config;
  ax25::Callsign call;
  ax25::Callsign::Parse(settings_.call, &call);
  config.calls.push_back(call);
  // A fresh Station is built on each open. USERS=10 allows 20 links; MAXFRAME=4 gives a window of
  // 4 frames for modulo-8 links and 8 for modulo-128 links.
  config.max_links = 2 * std::max(1, settings_.users);
  config.params.n1 = settings_.paclen;
  config.params.window8 = settings_.maxframe;
  config.params.window128 = 2 * settings_.maxframe;
  ax25::StationHost& host = *this;
  station_ = std::make_unique<ax25::Station>(host, config);
  const uint8_t port = static_cast<uint8_t>(settings_.radio);
  const struct {
    ax25::KissCommand command;
    int value;
  } params[] = {{ax25::KissCommand::TxDelay, settings_.txdelay},
                {ax25::KissCommand::Persistence, settings_.persist},
                {ax25::KissCommand::SlotTime, settings_.slottime},
                {ax25::KissCommand::TxTail, settings_.txtail},
                {ax25::KissCommand::FullDuplex, settings_.fullduplex}};
  // Only parameters given on the ATTACH line (not -1) are queued, ahead of any data, and go out at
  // the next Flush.
  for (const auto& p : params)
    if (p.value >= 0) out_ += ax25::KissParam(port, p.command, static_cast<uint8_t>(p.value));
  Say("TNC at " + pipe_->Where() + " open, " + settings_.call + " answers on radio port " +
      std::to_string(settings_.radio));
}

// Each record with a channel is reported gone to the firmware; records without one are dropped
// without a word.
void KissSide::Fail(const std::string& reason) {
  int gone = 0;
  for (Rec& r : recs_) {
    if (r.channel < 0) continue;
    tnc_.firmware().StationGone(r.channel);
    ++gone;
  }
  recs_.clear();
  connecting_ = nullptr;
  station_.reset();
  out_.clear();
  pipe_->Close();
  phase_ = Phase::Idle;
  deadline_us_ = -1;
  // The retry waits the current back-off, which is then doubled up to 30 s: successive failures
  // wait 1, 2, 4, 8, 16, 30, 30 s until Opened resets it to 1 s.
  next_try_us_ = Plat().poller->NowUs() + backoff_us_;
  std::string line = reason;
  if (gone > 0) line += "; " + std::to_string(gone) + (gone == 1 ? " station" : " stations") + " hung up";
  Say(line + "; trying again in " + SecondsText(backoff_us_));
  backoff_us_ = std::min(backoff_us_ * 2, kKissMaxBackoffUs);
}

// Writes only while Ready. out_ is emptied even when the write fails; the error is kept in
// pipe_error_ and acted on at the end of Service, the only place that reads it.
void KissSide::Flush() {
  if (out_.empty() || phase_ != Phase::Ready) return;
  std::string err;
  const bool ok = pipe_->Write(out_, &err);
  out_.clear();
  if (!ok) pipe_error_ = err;
}

void KissSide::Service() {
  if (phase_ == Phase::Stopped) return;
  const int64_t now = Plat().poller->NowUs();
  // In Idle nothing is polled unless TryOpen has just moved the side to Opening.
  if (phase_ == Phase::Idle) {
    if (now >= next_try_us_) TryOpen(now);
    if (phase_ != Phase::Opening) return;
  }
  std::string in, err;
  BytePipe::State st = pipe_->Poll(&in, kPipeMaxInput, &err);
  // While Opening, Closed fails at once, Opening fails only past the deadline, and any other state
  // means connected: Opened runs and the bytes of this same Poll fall through to the deframer.
  if (phase_ == Phase::Opening) {
    if (st == BytePipe::State::Closed) {
      Fail("cannot connect to the TNC at " + pipe_->Where() + ": " + err);
      return;
    }
    if (st == BytePipe::State::Opening) {
      if (now >= deadline_us_)
        Fail("no connection to the TNC at " + pipe_->Where() + " within " + SecondsText(kKissOpenUs));
      return;
    }
    Opened(now);
  }

  const ax25::Millis ms = Ms(now);
  for (char c : in) {
    // Push returns true only when a whole frame is ready; non-data frames and frames for another
    // radio port are skipped.
    if (!deframer_.Push(static_cast<uint8_t>(c))) continue;
    if (deframer_.command() != ax25::KissCommand::Data || deframer_.port() != settings_.radio) continue;
    station_->Receive(deframer_.payload(), ms);
    // Stops reading when handling the frame left the side outside Ready.
    if (phase_ != Phase::Ready) return;
  }
  // The deframer's drop counters are compared with the values last reported, so however many
  // frames were dropped in a pass, one line is logged.
  if (deframer_.too_long != told_too_long_) {
    Say("KISS frame longer than " + std::to_string(ax25::kKissMaxPayload) + " bytes dropped");
    told_too_long_ = deframer_.too_long;
  }
  if (deframer_.aborted != told_aborted_) {
    Say("KISS frame with a broken escape dropped");
    told_aborted_ = deframer_.aborted;
  }
  // Closed is acted on only after the bytes read in this pass were delivered.
  if (st == BytePipe::State::Closed) {
    Fail("the TNC at " + pipe_->Where() + " " + err);
    return;
  }
  station_->Tick(ms);
  // The iterator moves on before Pump, because Pump can end the link and LinkDown then erases this
  // record from the list.
  for (auto it = recs_.begin(); it != recs_.end();) {
    Rec& r = *it++;
    Pump(r, now);  // may end the link and forget the record
  }
  // Everything the link layer queued during this pass goes out in one write.
  Flush();
  if (!pipe_error_.empty()) {
    std::string e;
    e.swap(pipe_error_);
    Fail("the TNC at " + pipe_->Where() + " " + e);
  }
}

// Ready returns now when the pipe has something due, when a record has held text the window can
// take, or when a closing record is empty and has not yet asked to release, the cases Pump acts
// on; otherwise the earliest of the link layer's deadline (milliseconds back to microseconds) and
// the closing deadlines.
int64_t KissSide::NextDueUs() const {
  auto earlier = [](int64_t a, int64_t b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); };
  switch (phase_) {
    case Phase::Stopped:
      return -1;
    case Phase::Idle:
      return next_try_us_;
    case Phase::Opening:
      return pipe_->Due() ? Plat().poller->NowUs() : deadline_us_;
    case Phase::Ready:
      break;
  }
  const int64_t now = Plat().poller->NowUs();
  if (pipe_->Due()) return now;
  int64_t due = -1;
  const ax25::Millis next = station_ ? station_->NextDeadline() : ax25::kNever;
  if (next != ax25::kNever) due = next * 1000;
  for (const Rec& r : recs_) {
    if (r.closing) due = earlier(due, r.close_by_us);
    if (!r.held.empty() && station_ && station_->Queued(r.id) < Window(r) && station_->Room(r.id) > 0)
      return now;
    if (r.closing && r.held.empty() && !r.release_asked) return now;
  }
  return due;
}

// ------------------------------------------------------------------ the link layer

void KissSide::Transmit(std::string_view frame) {
  // Each AX.25 frame becomes a KISS data frame for RADIO in out_, written at the next Flush.
  out_ += ax25::KissData(static_cast<uint8_t>(settings_.radio), frame);
}

bool KissSide::Accept(const ax25::Callsign& remote, const ax25::Callsign& /*local*/) {
  // The link is accepted whenever the firmware has a free channel.
  if (tnc_.firmware().HasFreeChannel()) return true;
  Say(remote.Text() + " connected with every channel busy: refused (DM)");
  return false;
}

void KissSide::LinkUp(int id, const ax25::Callsign& remote, const ax25::Callsign& /*local*/) {
  Rec& r = recs_.emplace_back();
  r.id = id;
  r.remote = remote.Text();
  // The record exists before Connect, and connecting_ lets ToStation find it while Connect runs,
  // before r.channel is set, so text the firmware sends the new station then is held here.
  connecting_ = &r;
  const int channel = tnc_.firmware().Connect(r.remote);
  connecting_ = nullptr;
  if (channel >= 0) {
    r.channel = channel;
    // Modulo 128 is reported as AX.25 2.2, anything else as 2.0.
    const ax25::Link* l = station_->Find(id);
    Say(r.remote + " connected (AX.25 " + (l && l->modulo == 128 ? "2.2" : "2.0") + ") on channel " +
        std::to_string(channel));
    return;
  }
  // The firmware gave no channel after all: the record goes and the link is ended.
  Say(r.remote + " connected with every channel busy: disconnected");
  recs_.pop_back();
  station_->Disconnect(id, Ms(Plat().poller->NowUs()), true);
}

void KissSide::LinkData(int id, std::string_view bytes) {
  Rec* r = ById(id);
  if (!r || r->channel < 0) return;
  const int channel = r->channel;
  // The bytes are cut into lines by the record's line buffer; each whole line goes to the firmware
  // on this record's channel.
  r->lines.Take(bytes, [&](std::string_view line) { tnc_.firmware().StationData(channel, line); });
}

void KissSide::LinkDown(int id, ax25::DownReason reason) {
  for (auto it = recs_.begin(); it != recs_.end(); ++it) {
    if (it->id != id) continue;
    if (it->channel >= 0) {
      tnc_.firmware().StationGone(it->channel);
      Say("link to " + it->remote + " ended: " + ax25::DownReasonName(reason));
    } else if (!it->held.empty()) {
      Say("link to " + it->remote + " ended with text still unsent: " + ax25::DownReasonName(reason));
    }
    recs_.erase(it);
    return;
  }
}

void KissSide::Heard(const ax25::Frame& f) {
  if (!settings_.monitor) return;
  std::string line = "heard " + ax25::Describe(f);
  // The info field is shown through Shown with a limit of 120.
  if (!f.info.empty()) line += ": " + Shown(f.info, 120);
  Say(line);
}

// ------------------------------------------------------------------ stations

std::size_t KissSide::Window(const Rec& r) const {
  const ax25::Link* l = station_ ? station_->Find(r.id) : nullptr;
  if (!l) return 0;
  // The window in bytes is k frames of n1 bytes, each taken as at least 1: k 4 and n1 128 give
  // 512. Without a link it is 0, so Pump sends nothing.
  return static_cast<std::size_t>(std::max(1, l->k)) * static_cast<std::size_t>(std::max(1, l->n1));
}

void KissSide::Pump(Rec& r, int64_t now) {
  if (!station_) return;
  const ax25::Millis ms = Ms(now);
  const int id = r.id;
  // Past the closing deadline the held text is thrown away and the link ends at once.
  if (r.closing && now >= r.close_by_us) {
    Say("link to " + r.remote + " ended after " + SecondsText(kKissCloseUs) + " with text still unsent");
    r.held.clear();
    station_->Disconnect(id, ms, true);  // LinkDown forgets the record
    return;
  }
  const std::size_t window = Window(r);
  std::size_t queued = station_->Queued(id);
  while (!r.held.empty() && queued < window) {
    // n is the least of the held text, the window's room and the link's room: 1000 held, window
    // 512 with 200 queued and Room 400 give 312.
    const std::size_t n = std::min({r.held.size(), window - queued, station_->Room(id)});
    if (n == 0) break;
    std::string part = r.held.substr(0, n);
    r.held.erase(0, n);
    if (!station_->Send(id, part, ms)) {
      // A refused part goes back to the front so the text keeps its order.
      r.held.insert(0, part);
      break;
    }
    // Send can end the link, and LinkDown then erases the record r refers to.
    if (!ById(id)) return;
    queued += n;
  }
  Rec* still = ById(id);
  // Disconnect is asked once, after all held text is with the link, so the link ends only after
  // the station has acknowledged it.
  if (still && still->closing && still->held.empty() && !still->release_asked) {
    still->release_asked = true;
    station_->Disconnect(id, ms);
  }
}

KissSide::Rec* KissSide::ById(int id) {
  // A linear search over the records.
  for (Rec& r : recs_)
    if (r.id == id) return &r;
  return nullptr;
}

KissSide::Rec* KissSide::ByChannel(int channel) { return OnChannel(recs_, channel); }

const KissSide::Rec* KissSide::ByChannel(int channel) const { return OnChannel(recs_, channel); }

// ------------------------------------------------------------------ the server's side

void KissSide::ToStation(int channel, std::string_view data) {
  // Text is only held here; Pump gives it to the link on a later pass.
  if (Rec* r = TextTarget(recs_, connecting_, channel))
    r->Hold(data, kKissMaxHeld, [this](std::string_view text) { Say(text); });
}

void KissSide::DropStation(int channel) {
  Rec* r = ByChannel(channel);
  // The record stays until Pump has sent its held text and the link ends, or until the 120 s
  // deadline.
  if (r) r->LetGo(Plat().poller->NowUs() + kKissCloseUs);
}

std::size_t KissSide::Backlog(int channel) const {
  const Rec* r = ByChannel(channel);
  // Counts only text held here, not bytes already queued in the link.
  return r ? r->held.size() : 0;
}

void KissSide::Unproto(std::string_view text) {
  if (phase_ != Phase::Ready || !station_) {
    Say("beacon not sent: no TNC");
    return;
  }
  ax25::Callsign to;
  ax25::Callsign::Parse(kKissBeaconTo, &to);
  if (!station_->SendUi(to, {}, text)) Say("beacon not sent: too long for a frame");
  // Flushed now, since Unproto is called outside Service's pass.
  Flush();
}

void KissSide::Stop() {
  // Stop is idempotent; Service and NextDueUs do nothing in Stopped until Start sets Idle again.
  if (phase_ == Phase::Stopped) return;
  if (phase_ == Phase::Ready && station_) {
    const ax25::Millis ms = Ms(Plat().poller->NowUs());
    std::vector<int> ids;
    // The ids are copied first because Disconnect can change the station's list of links.
    for (const ax25::Link* l : station_->Links()) ids.push_back(l->id);
    for (int id : ids) station_->Disconnect(id, ms, true);
    // The final frames are written before the pipe closes.
    Flush();
  }
  if (!recs_.empty()) Say("stopped: " + std::to_string(recs_.size()) + " links ended");
  // Unlike Fail, the records are dropped without StationGone calls to the firmware.
  recs_.clear();
  connecting_ = nullptr;
  station_.reset();
  out_.clear();
  pipe_->Close();
  phase_ = Phase::Stopped;
}

}  // namespace vorn
