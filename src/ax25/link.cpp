/*
 * Runs one AX.25 connected-mode link per Link through five states, using the sequence variables
 * V(S), V(A) and V(R), the timers T1, T2 and T3, and a byte queue. The host feeds it with
 * LinkReceive for each frame, LinkTimers once LinkNextDeadline has passed, and LinkConnect,
 * LinkDisconnect, LinkSend and LinkSetBusy. Most of these finish with Pump, which sends what the
 * window allows. Bytes wait in queue until SendIFrame cuts them into pieces of at most n1 and
 * keeps each piece in sent until an N(R) acknowledges it. Frames leave through
 * LinkHost::SendFrame, and Up, Down, Data and Error reports go through LinkHost::Event.
 */
#include "ax25/link.h"

#include <algorithm>

namespace vorn::ax25 {

namespace {

// ---- sequence numbers ----

uint8_t Next(const Link& l, uint8_t v) { return static_cast<uint8_t>((v + 1) & (l.modulo - 1)); }
// a - b, modulo the link's modulus.
int Diff(const Link& l, uint8_t a, uint8_t b) { return (a - b) & (l.modulo - 1); }
// This counts the frames sent but not yet acknowledged, as V(S) minus V(A). For example, with
// modulo 8, V(S) 1 and V(A) 6 it gives (1 - 6) & 7 = 3.
int Outstanding(const Link& l) { return Diff(l, l.vs, l.va); }
// V(A) <= N(R) <= the last frame sent (beyond V(S) when V(S) was moved back
// for a retransmission: those frames did go out once).
bool NrValid(const Link& l, uint8_t nr) {
  // After a retransmission V(S) equals V(A), so Outstanding is 0 while sent still holds frames.
  // Taking the larger of the two keeps an N(R) for frames that did go out valid. For example, with
  // 3 frames in sent, an N(R) up to V(A) + 3 passes.
  return static_cast<std::size_t>(Diff(l, nr, l.va)) <= std::max(l.sent.size(), std::size_t(Outstanding(l)));
}
std::string NrError(const Link& l, uint8_t nr) {
  // The upper bound shown is V(A) plus the number of stored frames.
  return "N(R) " + std::to_string(nr) + " outside " + std::to_string(l.va) + ".." +
         std::to_string((l.va + l.sent.size()) & (l.modulo - 1));
}

void SetModulo(Link& l, int modulo) {
  l.modulo = modulo;
  // The window stays below the modulus, so V(S) can never wrap onto V(A).
  l.k = modulo == 128 ? std::clamp(l.params.window128, 1, 127) : std::clamp(l.params.window8, 1, 7);
  l.n1 = std::clamp(l.params.n1, 1, static_cast<int>(kMaxInfo));
}

// ---- output ----

Frame Make(const Link& l, FrameType type, bool command, bool pf) {
  Frame f;
  f.dest = l.remote;
  f.src = l.local;
  f.ndigis = l.nvia;
  for (int i = 0; i < l.nvia; ++i) f.digis[i] = l.via[i];
  f.type = type;
  f.command = command;
  f.pf = pf;
  f.nr = l.vr;
  return f;
}

void Send(Link& l, LinkHost& h, const Frame& f) {
  // Every outgoing frame passes through here, so frames_out counts all of them.
  ++l.frames_out;
  h.SendFrame(l, f);
}

void Report(Link& l, LinkHost& h, std::string text) {
  // Errors are only reported, with the remote callsign in front, and the link state does not
  // change.
  h.Event(l, LinkEvent{LinkEvent::Error, DownReason::Released, l.remote.Text() + ": " + std::move(text)});
}

// ---- timers ----

// Time on the air for a frame with this much information (address,
// control, flags and check sequence counted as 20 bytes).
Millis AirTime(const Link& l, std::size_t info) {
  if (l.params.air_baud <= 0) return 0;
  // The result is in milliseconds: bytes times 8 bits times 1000 divided by the baud rate. For
  // example, 100 bytes of information at 1200 baud gives 120 * 8000 / 1200 = 800 ms.
  return static_cast<Millis>((info + 20) * 8000 / static_cast<std::size_t>(l.params.air_baud));
}

// t1_extra is cleared so that Sample later subtracts only the air time added since this start.
void StartT1(Link& l, Millis now) {
  l.t1.running = true;
  l.t1.started = now;
  l.t1.at = now + l.t1v;
  l.t1_extra = 0;
}
// Pushing the deadline out is recorded as well, so the round-trip measurement can leave that time
// out.
void ExtendT1(Link& l, Millis more) {
  l.t1.at += more;
  l.t1_extra += more;
}
void StopT1(Link& l) { l.t1.running = false; }
void StartT3(Link& l, Millis now) {
  l.t3.running = true;
  l.t3.started = now;
  l.t3.at = now + l.params.t3;
}
void StopT3(Link& l) { l.t3.running = false; }
void StopT2(Link& l) { l.t2.running = false; }
void StopAll(Link& l) {
  StopT1(l);
  StopT2(l);
  StopT3(l);
}

// T1 is twice the smoothed round trip, kept between t1_min and t1_max.
void SetT1V(Link& l) { l.t1v = std::clamp<Millis>(2 * l.srt, l.params.t1_min, l.params.t1_max); }

// The round trip measured by the running T1 goes into the smoothed
// estimate (7/8 old, 1/8 new); the time our own frames spent on the air is
// not counted.
void Sample(Link& l, Millis now) {
  if (!l.t1.running) return;
  // The elapsed time minus our own air time is floored at zero.
  Millis rtt = std::max<Millis>(0, now - l.t1.started - l.t1_extra);
  // srt is bounded to half of T1's bounds, so 2 * srt fits them. For example, srt 2000 with a
  // sample of 4000 gives (14000 + 4000) / 8 = 2250.
  l.srt = std::clamp<Millis>((7 * l.srt + rtt) / 8, l.params.t1_min / 2, l.params.t1_max / 2);
  SetT1V(l);
}

// After T1 ran out: 2^(RC+1) times the round trip, within the bounds.
void BackOff(Link& l) {
  // The shift is capped at 16 so it stays defined however high RC goes. For example, srt 1000 with
  // RC 2 gives 1000 << 3 = 8000 ms.
  Millis v = l.srt << std::min(l.rc + 1, 16);
  l.t1v = std::clamp<Millis>(v, l.params.t1_min, l.params.t1_max);
}

void InitRoundTrip(Link& l) {
  // Each digipeater adds legs to the path, so with two digipeaters the start value is five times
  // params.srt.
  l.srt = l.params.srt * (2 * l.nvia + 1);
  SetT1V(l);
}

// ---- common procedures ----

void ClearExceptions(Link& l) {
  l.peer_busy = false;
  l.reject_exception = false;
  l.ack_pending = false;
  StopT2(l);
}

void ResetSequence(Link& l) {
  l.vs = l.va = l.vr = 0;
  l.exchanged = false;
}

// An RR, or an RNR while we are busy, carrying V(R).
void SendSupervisory(Link& l, LinkHost& h, bool command, bool pf) {
  // Any supervisory frame carries V(R), so sending one settles a pending acknowledgement and T2 is
  // no longer needed.
  Send(l, h, Make(l, l.own_busy ? FrameType::RNR : FrameType::RR, command, pf));
  l.ack_pending = false;
  StopT2(l);
}
void EnquiryResponse(Link& l, LinkHost& h) { SendSupervisory(l, h, false, true); }
// A poll; T1 waits for its answer.
void TransmitEnquiry(Link& l, LinkHost& h, Millis now) {
  SendSupervisory(l, h, true, true);
  StartT1(l, now);
  // The poll's own time on the air does not count toward the wait for its answer.
  ExtendT1(l, AirTime(l, 0));
}

void SendSabm(Link& l, LinkHost& h) {
  Send(l, h, Make(l, l.modulo == 128 ? FrameType::SABME : FrameType::SABM, true, true));
}

void EstablishDataLink(Link& l, LinkHost& h, Millis now) {
  ClearExceptions(l);
  // A fresh attempt starts the retry count at zero, and T1 paces the SABM repeats in OnT1.
  l.rc = 0;
  SendSabm(l, h);
  StopT3(l);
  StartT1(l, now);
  l.state = LinkState::AwaitingConnection;
}

// A reset of our own after an error: a new SABM(E); the frames not yet
// acknowledged are dropped when the peer answers, the bytes not yet sent
// are kept.
void Reestablish(Link& l, LinkHost& h, Millis now, std::string why) {
  Report(l, h, std::move(why) + ": link reset");
  ++l.resets;
  l.layer3_initiated = false;  // a release asked for still waits for the queue
  EstablishDataLink(l, h, now);
}

// The queued and unacknowledged data are dropped in every case.
void GoDown(Link& l, LinkHost& h, DownReason reason) {
  StopAll(l);
  l.state = LinkState::Disconnected;
  l.queue.clear();
  l.sent.clear();
  l.release_pending = false;
  // A Down event is raised only if the link was up or the local side had asked for it. An incoming
  // attempt that never came up stays silent.
  const bool report = l.up || l.layer3_initiated;
  l.up = false;
  l.layer3_initiated = false;
  if (report) h.Event(l, LinkEvent{LinkEvent::Down, reason, DownReasonName(reason)});
}

void StartRelease(Link& l, LinkHost& h, Millis now) {
  // Release discards both the queued bytes and the unacknowledged frames before the DISC goes out.
  l.release_pending = false;
  l.layer3_initiated = true;
  l.queue.clear();
  l.sent.clear();
  l.rc = 0;
  Send(l, h, Make(l, FrameType::DISC, true, true));
  StopT2(l);
  StopT3(l);
  StartT1(l, now);
  l.state = LinkState::AwaitingRelease;
}

// Frames up to N(R) - 1 are acknowledged (N(R) valid).
void AckUpTo(Link& l, uint8_t nr) {
  // V(A) steps up to N(R), popping one stored frame per step. When a retransmission had put V(S)
  // back at V(A), V(S) is pushed along so it never falls behind. This needs an N(R) that already
  // passed NrValid, or the loop could run around the modulus.
  while (l.va != nr) {
    if (!l.sent.empty()) l.sent.pop_front();
    if (l.vs == l.va) l.vs = Next(l, l.vs);
    l.va = Next(l, l.va);
    l.exchanged = true;
  }
}

// Connected: an N(R) that acknowledges frames moves T1 (stopped when all
// are acknowledged, restarted when only some are).
void CheckIFrameAcked(Link& l, Millis now, uint8_t nr) {
  // A count of zero means nothing new was acknowledged, and T1 is left as it is.
  const std::size_t acked = static_cast<std::size_t>(Diff(l, nr, l.va));
  if (acked == 0) return;
  AckUpTo(l, nr);
  if (l.sent.empty()) {
    // After a retry the time since T1 started does not measure a single round trip, so only a
    // first attempt is sampled.
    if (l.rc == 0) Sample(l, now);
    StopT1(l);
    StartT3(l, now);
  } else {
    // With frames still outstanding, T1 restarts and is extended by the air time of all of them.
    StartT1(l, now);
    Millis air = 0;
    for (const std::string& s : l.sent) air += AirTime(l, s.size());
    ExtendT1(l, air);
  }
}

// Everything from V(A) on goes again.
void InvokeRetransmission(Link& l) {
  l.resent += Outstanding(l);
  // sent is kept, so SendIFrame resends the stored copies from V(A) onward.
  l.vs = l.va;
}

void SendIFrame(Link& l, LinkHost& h, Millis now) {
  // idx is where the frame numbered V(S) sits in sent. When it equals sent.size() a new piece is
  // cut from the queue, and otherwise a stored copy goes again. For example, with n1 256 and 600
  // queued bytes, the first piece takes 256 and leaves 344.
  const std::size_t idx = static_cast<std::size_t>(Outstanding(l));
  if (idx == l.sent.size()) {
    std::size_t n = std::min(l.queue.size(), static_cast<std::size_t>(l.n1));
    l.sent.push_back(l.queue.substr(0, n));
    l.queue.erase(0, n);
  }
  Frame f = Make(l, FrameType::I, true, false);
  f.ns = l.vs;
  f.pid = kPidNoLayer3;
  f.info = l.sent[idx];
  l.vs = Next(l, l.vs);
  ++l.iframes_out;
  Send(l, h, f);
  l.ack_pending = false;
  StopT2(l);
  // Only the first unacknowledged frame starts T1, but each frame adds its own air time.
  if (!l.t1.running) {
    StopT3(l);
    StartT1(l, now);
  }
  ExtendT1(l, AirTime(l, f.info.size()));
}

// Sends what the window allows, a lone acknowledgement when it cannot
// wait, keeps a timer running, and starts a release that was waiting for
// the queue to empty.
void Pump(Link& l, LinkHost& h, Millis now) {
  if (l.state != LinkState::Connected && l.state != LinkState::TimerRecovery) return;
  // The loop stops when the peer is busy, when the window of k is full, or when there is neither a
  // frame to resend nor a byte queued.
  while (!l.peer_busy && Outstanding(l) < l.k &&
         (static_cast<std::size_t>(Outstanding(l)) < l.sent.size() || !l.queue.empty()))
    SendIFrame(l, h, now);
  // A T2 of zero or less means an acknowledgement is sent at once instead of waiting.
  if (l.ack_pending && l.params.t2 <= 0) SendSupervisory(l, h, false, false);
  // In TimerRecovery, T1 polling drives the link, so the release and timer handling below apply
  // only when Connected.
  if (l.state != LinkState::Connected) return;
  const bool waiting = !l.sent.empty() || !l.queue.empty();
  if (l.release_pending && !waiting) {
    StartRelease(l, h, now);
    return;
  }
  // A busy peer is polled while we have something for it.
  if (l.peer_busy && waiting && !l.t1.running) {
    StopT3(l);
    StartT1(l, now);
  }
  // T3 keeps an idle link checked whenever T1 is not running.
  if (!l.t1.running && !l.t3.running) StartT3(l, now);
}

// ---- XID ----
// Information field: FI 82, GI 80, group length (2 bytes), then parameters
// PI, PL, PV (PV big-endian).  Answered: 2 classes of procedures (balanced,
// half duplex), 3 optional functions (REJ only, never SREJ; modulo of the
// link), 6 I field length received (bits), 8 window received, 9 T1 (ms),
// 10 retries.  The peer's proposals lower our n1 and k; we never raise them.

uint32_t PvValue(std::string_view pv) {
  uint32_t v = 0;
  // The value is read big-endian, so bytes 01 00 give 256. An empty value gives 0.
  for (char c : pv) v = v << 8 | static_cast<uint8_t>(c);
  return v;
}

void PutParam(std::string* out, uint8_t pi, uint32_t v, int len) {
  out->push_back(static_cast<char>(pi));
  out->push_back(static_cast<char>(len));
  // The value is written most significant byte first, and bits beyond len bytes are dropped.
  for (int i = len - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AnswerXid(Link& l, LinkHost& h, const Frame& f) {
  std::string_view in = f.info;
  // Our own values come first, and the peer's proposals below can only lower n1 and the window.
  uint32_t n1_bits = static_cast<uint32_t>(std::clamp(l.params.n1_rx, 1, static_cast<int>(kMaxInfo))) * 8;
  uint32_t window = static_cast<uint32_t>(l.modulo - 1);
  uint32_t t1 = static_cast<uint32_t>(std::min<Millis>(l.t1v, 65535));
  uint32_t n2 = static_cast<uint32_t>(std::clamp(l.params.n2, 1, 255));
  if (in.size() >= 4 && static_cast<uint8_t>(in[0]) == 0x82 && static_cast<uint8_t>(in[1]) == 0x80) {
    // The group length bounds the walk, cut to the field actually received.
    std::size_t end = std::min<std::size_t>(in.size(), 4 + PvValue(in.substr(2, 2)));
    for (std::size_t i = 4; i + 2 <= end;) {
      const uint8_t pi = static_cast<uint8_t>(in[i]);
      const std::size_t pl = static_cast<uint8_t>(in[i + 1]);
      // A parameter running past the group ends the parse, and what was read so far stays in
      // force.
      if (i + 2 + pl > end) break;
      const std::string_view pv = in.substr(i + 2, pl);
      i += 2 + pl;
      // Values of zero length or longer than four bytes cannot fit a uint32_t and are skipped.
      if (pl == 0 || pl > 4) continue;
      const uint32_t v = PvValue(pv);
      if (pi == 6 && v >= 8) {
        n1_bits = std::min(n1_bits, v);
        l.n1 = std::min(l.n1, static_cast<int>(v / 8));
      } else if (pi == 8 && v >= 1) {
        window = std::min(window, v);
        l.k = std::min(l.k, static_cast<int>(v));
      } else if (pi == 9 && v > 0) {
        // T1 and the retry count take the peer's value into the answer only. The link itself keeps
        // its own.
        t1 = std::min<uint32_t>(v, 65535);
      } else if (pi == 10 && v > 0) {
        n2 = std::min<uint32_t>(v, 255);
      }
    }
  }
  std::string params;
  PutParam(&params, 2, 0x2100, 2);  // balanced mode, half duplex
  PutParam(&params, 3, l.modulo == 128 ? 0x82A802 : 0x82A402, 3);
  PutParam(&params, 6, n1_bits, 2);
  PutParam(&params, 8, window, 1);
  PutParam(&params, 9, t1, 2);
  PutParam(&params, 10, n2, 1);
  // The response's final bit copies the command's poll bit.
  Frame r = Make(l, FrameType::XID, false, f.pf);
  r.info = std::string("\x82\x80", 2);
  // The group length is written in two bytes, big-endian.
  r.info.push_back(static_cast<char>(params.size() >> 8));
  r.info.push_back(static_cast<char>(params.size() & 0xFF));
  r.info += params;
  Send(l, h, r);
  Report(l, h, "XID answered: n1 " + std::to_string(l.n1) + ", k " + std::to_string(l.k));
}

// ---- handlers, one per kind of input ----

// The answer of a link without a connection to a command: DM, final bit
// as the poll bit.
void AnswerDm(Link& l, LinkHost& h, const Frame& f) {
  // Responses get no answer, which keeps two stations without a link from answering each other.
  if (f.command) Send(l, h, Make(l, FrameType::DM, false, f.pf));
}

void OnIFrame(Link& l, LinkHost& h, const Frame& f, Millis now) {
  switch (l.state) {
    case LinkState::Disconnected:
      AnswerDm(l, h, f);
      return;
    case LinkState::AwaitingConnection:
      return;
    case LinkState::AwaitingRelease:
      // While releasing, only a polled command gets a DM, with the final bit set.
      if (f.command && f.pf) Send(l, h, Make(l, FrameType::DM, false, true));
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      break;
  }
  if (!f.command) {
    Report(l, h, "I frame sent as a response: discarded");
    return;
  }
  // An information field longer than we accept resets the link instead of being passed on.
  if (f.info.size() > static_cast<std::size_t>(l.params.n1_rx)) {
    Reestablish(l, h, now, "I frame of " + std::to_string(f.info.size()) + " bytes");
    return;
  }
  if (!NrValid(l, f.nr)) {
    Reestablish(l, h, now, NrError(l, f.nr));
    return;
  }
  // In TimerRecovery, T1 keeps polling, so acknowledgements only advance V(A).
  if (l.state == LinkState::Connected) {
    CheckIFrameAcked(l, now, f.nr);
  } else {
    AckUpTo(l, f.nr);
  }
  if (l.own_busy) {  // discarded: the peer sends it again when we are ready
    if (f.pf) EnquiryResponse(l, h);
    return;
  }
  // An in-sequence frame is passed up. A poll is answered at once, and otherwise T2 holds back the
  // acknowledgement so an outgoing frame can carry it.
  if (f.ns == l.vr) {
    l.vr = Next(l, l.vr);
    l.reject_exception = false;
    l.exchanged = true;
    h.Event(l, LinkEvent{LinkEvent::Data, DownReason::Released, f.info});
    if (f.pf) {
      EnquiryResponse(l, h);
    } else {
      l.ack_pending = true;
      l.t2.running = true;
      l.t2.started = now;
      l.t2.at = now + l.params.t2;
    }
  } else if (l.reject_exception) {
    if (f.pf) EnquiryResponse(l, h);
  } else {
    l.reject_exception = true;
    ++l.rejects_sent;
    Send(l, h, Make(l, FrameType::REJ, false, f.pf));
    l.ack_pending = false;
    StopT2(l);
  }
}

// RR, RNR, REJ (and SREJ, read as REJ).
void OnSupervisory(Link& l, LinkHost& h, const Frame& f, Millis now) {
  switch (l.state) {
    case LinkState::Disconnected:
      AnswerDm(l, h, f);
      return;
    case LinkState::AwaitingConnection:
      return;
    case LinkState::AwaitingRelease:
      if (f.command && f.pf) Send(l, h, Make(l, FrameType::DM, false, true));
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      break;
  }
  const bool reject = f.type == FrameType::REJ || f.type == FrameType::SREJ;
  if (f.type == FrameType::SREJ) Report(l, h, "SREJ received, taken as REJ");
  // Busy follows the latest supervisory frame: RNR sets it, while RR, REJ and SREJ clear it.
  l.peer_busy = f.type == FrameType::RNR;
  const bool answer = !f.command && f.pf;  // the answer to a poll
  // A poll is answered before N(R) is checked, so it gets an answer even if the link is then
  // reset.
  if (f.command && f.pf) EnquiryResponse(l, h);
  if (!NrValid(l, f.nr)) {
    Reestablish(l, h, now, NrError(l, f.nr));
    return;
  }
  if (l.state == LinkState::TimerRecovery) {
    if (answer) {
      // The poll's round trip is a clean sample; back to Connected, and
      // whatever the peer has not got goes again.
      Sample(l, now);
      StopT1(l);
      AckUpTo(l, f.nr);
      l.rc = 0;
      SetT1V(l);
      l.state = LinkState::Connected;
      InvokeRetransmission(l);
      // T3 starts only when nothing is left to acknowledge. Otherwise Pump resends and starts T1.
      if (l.vs == l.va && l.sent.empty()) StartT3(l, now);
    } else {
      AckUpTo(l, f.nr);
      if (reject) InvokeRetransmission(l);
    }
    return;
  }
  if (answer) Report(l, h, "final bit without a poll");
  if (reject) {
    // A REJ stops both timers, and Pump's resend then starts T1 again.
    AckUpTo(l, f.nr);
    StopT1(l);
    StopT3(l);
    InvokeRetransmission(l);
  } else {
    CheckIFrameAcked(l, now, f.nr);
  }
}

// SABM and SABME.
void OnSabm(Link& l, LinkHost& h, const Frame& f, Millis now) {
  const int modulo = f.type == FrameType::SABME ? 128 : 8;
  if (modulo == 128 && !l.params.v22 && l.state != LinkState::AwaitingRelease) {
    // A version 2.0 station does not know SABME: FRMR, control field
    // undefined (W), so that the caller tries SABM.
    Frame r = Make(l, FrameType::FRMR, false, f.pf);
    r.info = std::string{static_cast<char>(f.control), static_cast<char>(l.vr << 5 | l.vs << 1), 0x01};
    Send(l, h, r);
    return;
  }
  switch (l.state) {
    case LinkState::Disconnected:
      // can_accept decides whether an incoming connection is taken. If not, it is refused with DM.
      if (!l.can_accept) {
        Send(l, h, Make(l, FrameType::DM, false, f.pf));
        return;
      }
      SetModulo(l, modulo);
      ResetSequence(l);
      ClearExceptions(l);
      Send(l, h, Make(l, FrameType::UA, false, f.pf));
      l.rc = 0;
      InitRoundTrip(l);
      StartT3(l, now);
      l.state = LinkState::Connected;
      l.up = true;
      h.Event(l, LinkEvent{LinkEvent::Up, DownReason::Released, {}});
      return;
    case LinkState::AwaitingConnection:  // both called at once: the peer's UA still brings the link up
      Send(l, h, Make(l, FrameType::UA, false, f.pf));
      return;
    case LinkState::AwaitingRelease:
      Send(l, h, Make(l, FrameType::DM, false, f.pf));
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      break;
  }
  Send(l, h, Make(l, FrameType::UA, false, f.pf));
  if (!l.exchanged) {
    // A repeat from a peer that missed our UA: it starts from zero and has
    // taken nothing, so the link goes on (on the peer's modulus if it has
    // fallen back to SABM).
    if (modulo != l.modulo) {
      SetModulo(l, modulo);
      ResetSequence(l);
    }
    return;
  }
  Report(l, h, "reset by the peer");
  ++l.resets;
  // A reset by the peer drops the unacknowledged frames, but the queued bytes stay for the new
  // link.
  if (!l.sent.empty())
    Report(l, h, std::to_string(l.sent.size()) + " unacknowledged frames dropped at the reset");
  l.sent.clear();
  SetModulo(l, modulo);
  ResetSequence(l);
  ClearExceptions(l);
  StopT1(l);
  StartT3(l, now);
  l.rc = 0;
  l.state = LinkState::Connected;
}

void OnDisc(Link& l, LinkHost& h, const Frame& f, Millis) {
  switch (l.state) {
    case LinkState::Disconnected:
    case LinkState::AwaitingConnection:
      Send(l, h, Make(l, FrameType::DM, false, f.pf));
      return;
    case LinkState::AwaitingRelease:  // both released at once
      Send(l, h, Make(l, FrameType::UA, false, f.pf));
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      Send(l, h, Make(l, FrameType::UA, false, f.pf));
      GoDown(l, h, DownReason::PeerReleased);
      return;
  }
}

void OnUa(Link& l, LinkHost& h, const Frame&, Millis now) {
  switch (l.state) {
    case LinkState::Disconnected:
      return;
    case LinkState::AwaitingConnection:
      // Frames left from before our own reset are dropped, since the peer starts again from zero.
      if (!l.sent.empty()) {
        Report(l, h, std::to_string(l.sent.size()) + " unacknowledged frames dropped at the reset");
        l.sent.clear();
      }
      if (l.rc == 0) Sample(l, now);
      StopT1(l);
      ResetSequence(l);
      ClearExceptions(l);
      l.rc = 0;
      l.state = LinkState::Connected;
      StartT3(l, now);
      // The Up event goes out only once, so a reestablished link does not announce itself again.
      if (!l.up) {
        l.up = true;
        h.Event(l, LinkEvent{LinkEvent::Up, DownReason::Released, {}});
      }
      return;
    case LinkState::AwaitingRelease:
      GoDown(l, h, DownReason::Released);
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      Report(l, h, "UA while connected: ignored");
      return;
  }
}

void OnDm(Link& l, LinkHost& h, const Frame&, Millis) {
  switch (l.state) {
    case LinkState::Disconnected:
      return;
    case LinkState::AwaitingConnection:
      // A DM while calling means the call was refused. If the link had been up, which means this
      // was a reset attempt, the peer has lost the link.
      GoDown(l, h, l.up ? DownReason::PeerGone : DownReason::Refused);
      return;
    case LinkState::AwaitingRelease:
      GoDown(l, h, DownReason::Released);
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      GoDown(l, h, DownReason::PeerGone);
      return;
  }
}

void OnFrmr(Link& l, LinkHost& h, const Frame&, Millis now) {
  switch (l.state) {
    case LinkState::Disconnected:
    case LinkState::AwaitingRelease:
      return;
    case LinkState::AwaitingConnection:
      // RC is reset for the SABM tries, but the T1 value reached so far is kept.
      if (l.modulo == 128) {  // SABME not known there: version 2.0
        Report(l, h, "SABME refused: trying SABM");
        SetModulo(l, 8);
        l.rc = 0;
        SendSabm(l, h);
        StartT1(l, now);
      } else {
        GoDown(l, h, l.up ? DownReason::PeerGone : DownReason::Refused);
      }
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      Reestablish(l, h, now, "FRMR received");
      return;
  }
}

void OnXid(Link& l, LinkHost& h, const Frame& f, Millis) {
  if (!f.command) return;  // we never ask
  switch (l.state) {
    case LinkState::Disconnected:
      AnswerDm(l, h, f);
      return;
    case LinkState::AwaitingConnection:
    case LinkState::AwaitingRelease:
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      AnswerXid(l, h, f);
      return;
  }
}

void OnTest(Link& l, LinkHost& h, const Frame& f, Millis) {
  if (!f.command) return;
  switch (l.state) {
    case LinkState::Disconnected:
      AnswerDm(l, h, f);
      return;
    case LinkState::AwaitingConnection:
    case LinkState::AwaitingRelease:
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery: {
      Frame r = Make(l, FrameType::TEST, false, f.pf);
      r.info = f.info.substr(0, static_cast<std::size_t>(l.n1));
      Send(l, h, r);
      return;
    }
  }
}

void OnT1(Link& l, LinkHost& h, Millis now) {
  switch (l.state) {
    case LinkState::Disconnected:
      return;
    case LinkState::AwaitingConnection:
      // After n2 repeats the attempt gives up, and otherwise each repeat waits longer.
      if (l.rc >= l.params.n2) {
        GoDown(l, h, DownReason::Retries);
        return;
      }
      ++l.rc;
      SendSabm(l, h);
      BackOff(l);
      StartT1(l, now);
      return;
    case LinkState::AwaitingRelease:
      if (l.rc >= l.params.n2) {
        GoDown(l, h, DownReason::Released);
        return;
      }
      ++l.rc;
      Send(l, h, Make(l, FrameType::DISC, true, true));
      BackOff(l);
      StartT1(l, now);
      return;
    case LinkState::Connected:
      // The first expiry while connected turns into a poll with RC 1 and moves to TimerRecovery.
      l.rc = 1;
      BackOff(l);
      TransmitEnquiry(l, h, now);
      l.state = LinkState::TimerRecovery;
      return;
    case LinkState::TimerRecovery:
      if (l.rc >= l.params.n2) {
        Report(l, h, "no answer to " + std::to_string(l.rc) + " polls");
        // A DM goes out before the link is dropped, so the peer learns the link is gone.
        Send(l, h, Make(l, FrameType::DM, false, false));
        GoDown(l, h, DownReason::Retries);
        return;
      }
      ++l.rc;
      BackOff(l);
      TransmitEnquiry(l, h, now);
      return;
  }
}

void OnT2(Link& l, LinkHost& h, Millis) {
  if ((l.state == LinkState::Connected || l.state == LinkState::TimerRecovery) && l.ack_pending)
    SendSupervisory(l, h, false, false);
}

void OnT3(Link& l, LinkHost& h, Millis now) {
  // An idle connected link is polled with RC 0, which gives it n2 polls before giving up.
  if (l.state != LinkState::Connected) return;
  l.rc = 0;
  TransmitEnquiry(l, h, now);
  l.state = LinkState::TimerRecovery;
}

}  // namespace

const char* LinkStateName(LinkState s) {
  switch (s) {
    case LinkState::Disconnected:
      return "disconnected";
    case LinkState::AwaitingConnection:
      return "awaiting connection";
    case LinkState::AwaitingRelease:
      return "awaiting release";
    case LinkState::Connected:
      return "connected";
    case LinkState::TimerRecovery:
      return "timer recovery";
  }
  // This is reached only for a value outside the enumeration.
  return "?";
}

const char* DownReasonName(DownReason r) {
  switch (r) {
    case DownReason::Released:
      return "disconnected";
    case DownReason::PeerReleased:
      return "disconnected by the peer";
    case DownReason::Refused:
      return "connect refused";
    case DownReason::PeerGone:
      return "the peer has no link (DM)";
    case DownReason::Retries:
      return "no answer (retries exhausted)";
  }
  return "?";
}

void LinkInit(Link& link, const Callsign& local, const Callsign& remote, const Callsign* via, int nvia,
              const LinkParams& params) {
  // The whole struct is rebuilt, counters included.
  link = Link{};
  link.local = local;
  link.remote = remote;
  link.nvia = std::clamp(nvia, 0, kMaxDigis);
  for (int i = 0; i < link.nvia; ++i) link.via[i] = via[i];
  link.params = params;
  link.params.n1_rx = std::clamp(params.n1_rx, 1, static_cast<int>(kMaxInfo));
  // The link starts on modulo 8. LinkConnect switches it to 128 when params.v22 is set.
  SetModulo(link, 8);
  InitRoundTrip(link);
}

void LinkConnect(Link& l, LinkHost& h, Millis now) {
  switch (l.state) {
    case LinkState::Disconnected:
      SetModulo(l, l.params.v22 ? 128 : 8);
      ResetSequence(l);
      InitRoundTrip(l);
      l.layer3_initiated = true;
      EstablishDataLink(l, h, now);
      return;
    case LinkState::AwaitingConnection:
      // A call already under way only gets marked as asked for, so its failure raises a Down
      // event.
      l.layer3_initiated = true;
      return;
    case LinkState::AwaitingRelease:
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      return;
  }
}

void LinkDisconnect(Link& l, LinkHost& h, Millis now, bool at_once) {
  switch (l.state) {
    case LinkState::Disconnected:
      return;
    case LinkState::AwaitingConnection:
      // The mark makes GoDown raise the Down event for the abandoned call.
      l.layer3_initiated = true;
      GoDown(l, h, DownReason::Released);
      return;
    case LinkState::AwaitingRelease:
      // Without at_once the release keeps waiting for a UA, a DM or the T1 retries.
      if (at_once) {
        Send(l, h, Make(l, FrameType::DM, false, false));
        GoDown(l, h, DownReason::Released);
      }
      return;
    case LinkState::Connected:
    case LinkState::TimerRecovery:
      // Without at_once, the unsent and unacknowledged data go out first, and Pump starts the
      // release once both are empty.
      if (at_once || (l.queue.empty() && l.sent.empty())) {
        StartRelease(l, h, now);
      } else {
        l.release_pending = true;
        Pump(l, h, now);
      }
      return;
  }
}

bool LinkSend(Link& l, LinkHost& h, std::string_view bytes, Millis now) {
  // New data is refused once a release is waiting.
  if (l.state == LinkState::Disconnected || l.state == LinkState::AwaitingRelease || l.release_pending)
    return false;
  // A send either fits whole or queues nothing. LinkRoom counts only the unsent queue.
  if (bytes.size() > LinkRoom(l)) return false;
  l.queue.append(bytes);
  Pump(l, h, now);
  return true;
}

void LinkSetBusy(Link& l, LinkHost& h, bool busy, Millis now) {
  // Only a change is announced, with an RR or RNR, and a change back to ready lets Pump send
  // again.
  if (l.own_busy == busy) return;
  l.own_busy = busy;
  if (l.state == LinkState::Connected || l.state == LinkState::TimerRecovery)
    SendSupervisory(l, h, false, false);
  Pump(l, h, now);
}

void LinkReceive(Link& l, LinkHost& h, const Frame& f, Millis now) {
  ++l.frames_in;
  switch (f.type) {
    case FrameType::I:
      OnIFrame(l, h, f, now);
      break;
    case FrameType::RR:
    case FrameType::RNR:
    case FrameType::REJ:
    case FrameType::SREJ:
      OnSupervisory(l, h, f, now);
      break;
    case FrameType::SABM:
    case FrameType::SABME:
      OnSabm(l, h, f, now);
      break;
    case FrameType::DISC:
      OnDisc(l, h, f, now);
      break;
    case FrameType::UA:
      OnUa(l, h, f, now);
      break;
    case FrameType::DM:
      OnDm(l, h, f, now);
      break;
    case FrameType::FRMR:
      OnFrmr(l, h, f, now);
      break;
    case FrameType::XID:
      OnXid(l, h, f, now);
      break;
    case FrameType::TEST:
      OnTest(l, h, f, now);
      break;
    case FrameType::UI:
      return;  // the station's business
    case FrameType::Unknown:
      if (l.state != LinkState::Disconnected) Report(l, h, "unknown frame ignored: " + Describe(f));
      return;
  }
  Pump(l, h, now);
}

void LinkTimers(Link& l, LinkHost& h, Millis now) {
  // Each timer is marked stopped before its handler runs, so the handler may start it again. The
  // timers are checked in the order T1, T2, T3.
  if (l.t1.running && l.t1.at <= now) {
    l.t1.running = false;
    OnT1(l, h, now);
  }
  if (l.t2.running && l.t2.at <= now) {
    l.t2.running = false;
    OnT2(l, h, now);
  }
  if (l.t3.running && l.t3.at <= now) {
    l.t3.running = false;
    OnT3(l, h, now);
  }
  Pump(l, h, now);
}

Millis LinkNextDeadline(const Link& l) {
  Millis t = kNever;
  // kNever comes back when no timer is running.
  for (const Timer* x : {&l.t1, &l.t2, &l.t3})
    if (x->running) t = std::min(t, x->at);
  return t;
}

std::size_t LinkQueued(const Link& l) {
  std::size_t n = l.queue.size();
  // Both the unsent bytes and the stored, unacknowledged pieces are counted.
  for (const std::string& s : l.sent) n += s.size();
  return n;
}

std::size_t LinkRoom(const Link& l) {
  // Once the queue reaches send_limit the room is 0, never a wrapped-around size.
  return l.queue.size() >= l.params.send_limit ? 0 : l.params.send_limit - l.queue.size();
}

}  // namespace vorn::ax25
