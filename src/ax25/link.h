// The connected-mode data link of AX.25 (versions 2.0 and 2.2) for one pair
// of stations: a state machine over plain data.
//
// Pure code.  Every call takes the link, the host and the time now (in
// milliseconds of any monotonic clock); frames go out through
// LinkHost::SendFrame at once, and what the layer above must know (link up,
// bytes received, link down, errors for the log) through LinkHost::Event.
// Nothing here reads a clock, sleeps or allocates beyond the bounds below,
// so a test drives a link on a virtual clock and reads the frames it sent.
//
// STATES
//   Disconnected        no link; a SABM or SABME is answered with UA when
//                       the link may be accepted (Link::can_accept), else DM;
//                       other commands get DM
//   AwaitingConnection  our SABM(E) is out, T1 runs; UA brings the link up,
//                       DM refuses it; a FRMR to a SABME makes us try SABM
//   Connected           data both ways; T1 runs while I frames are
//                       unacknowledged, T3 while the link is idle
//   TimerRecovery       T1 (or T3) ran out: we poll (RR/RNR with P) until
//                       the peer answers with F, N2 times at most
//   AwaitingRelease     our DISC is out, T1 runs; UA or DM ends the link
//
// INPUTS, one handler each (link.cpp), each switching on the state
//   frames     I, RR, RNR, REJ (SREJ is read as REJ: it is never offered),
//              SABM, SABME, DISC, UA, DM, FRMR, XID, TEST, others (logged)
//   timers     T1 (acknowledgement, smoothed round trip), T2 (delay of a
//              lone acknowledgement, so that it can ride on an I frame),
//              T3 (idle link check)
//   requests   connect, disconnect, send bytes, own receiver busy
//
// SEQUENCE NUMBERS modulo 8 (SABM, version 2.0) or 128 (SABME, 2.2)
//   V(S) next to send, V(A) oldest unacknowledged, V(R) next expected.
//   At most k frames are unacknowledged; an N(R) outside V(A)..V(S) is an
//   error that resets the link (a new SABM(E)), as is a FRMR, an I frame
//   with more than n1_rx bytes, and an unanswerable state.  An I frame out
//   of sequence is discarded and answered with one REJ until the gap is
//   filled (go-back-N).
//
// BOUNDS
//   Bytes waiting to be sent: at most params.send_limit (LinkSend refuses
//   what does not fit, whole).  Frames unacknowledged: at most k of at most
//   n1 bytes.  Received bytes are handed up at once; a layer above that
//   cannot take more sets the own-receiver-busy condition (RNR), and
//   I frames received meanwhile are discarded, to be sent again by the peer.
//
// DEPARTURES FROM THE PROTOCOL DESCRIPTION, each to keep data
//   - A SABM(E) while connected, when nothing has yet been acknowledged or
//     received on the link, is a repeat from a peer that missed our UA: it
//     is answered with UA and the link goes on (its I frames are sent again
//     as usual).  After traffic it is a reset: UA, unacknowledged frames
//     dropped (and reported), the bytes not yet sent kept.
//   - A UA while connected (a repeated answer) is logged and ignored rather
//     than resetting the link.
//   - A reset of our own (re-establishment) likewise keeps the bytes not
//     yet sent.
//   - A disconnect request waits until everything queued is acknowledged
//     (unless asked to go at once), so a last reply is not thrown away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

#include "ax25/frame.h"

namespace vorn::ax25 {

using Millis = int64_t;
inline constexpr Millis kNever = std::numeric_limits<Millis>::max();

enum class LinkState : uint8_t {
  Disconnected,
  AwaitingConnection,
  AwaitingRelease,
  Connected,
  TimerRecovery
};
const char* LinkStateName(LinkState s);

struct LinkParams {
  bool v22 = true;                 // answer SABME, and connect with SABME first
  int window8 = 4;                 // k under modulo 8 (1-7)
  int window128 = 8;               // k under modulo 128 (1-127); an XID may lower it
  int n1 = 256;                    // largest information field we send; an XID may lower it
  int n1_rx = 2048;                // largest information field taken from the peer (at most kMaxInfo)
  int n2 = 10;                     // tries before the link is given up
  Millis srt = 3000;               // first estimate of the round trip
  Millis t1_min = 1000;            // bounds of T1
  Millis t1_max = 30000;           //
  Millis t2 = 1000;                // delay of a lone acknowledgement; 0 sends it at once
  Millis t3 = 300000;              // idle time before the link is checked
  int air_baud = 1200;             // T1 waits as well for this long on the air per byte sent; 0: not
  std::size_t send_limit = 16384;  // bytes queued for sending, at most
};

enum class DownReason : uint8_t {
  Released,      // our disconnect: answered, or given up after N2 tries
  PeerReleased,  // the peer sent DISC
  Refused,       // our connect was answered with DM (or FRMR to SABM)
  PeerGone,      // a DM while the link was up
  Retries,       // N2 tries without an answer
};
const char* DownReasonName(DownReason r);

struct LinkEvent {
  enum Kind : uint8_t { Up, Data, Down, Error } kind;
  DownReason reason = DownReason::Released;  // Down
  std::string text;                          // Data: the bytes; Error: a line for the log
};

struct Link;

class LinkHost {
 public:
  virtual ~LinkHost() = default;
  // A frame to go on the air, addressed for this link.
  virtual void SendFrame(const Link& link, const Frame& frame) = 0;
  // Up (once per link), Data, Down (once, after which the link is
  // Disconnected), Error (a line for the log; the link goes on).
  virtual void Event(Link& link, LinkEvent event) = 0;
};

struct Timer {
  bool running = false;
  Millis at = 0;       // when it runs out
  Millis started = 0;  // when it was started
};

struct Link {
  // Identity, fixed for the life of the link.
  Callsign local;
  Callsign remote;
  std::array<Callsign, kMaxDigis> via{};  // digipeaters, in the order our frames take
  int nvia = 0;
  LinkParams params;
  int id = 0;  // for the layer above

  // Whether an incoming SABM(E) may be answered with UA (set by the layer
  // above before it hands the frame in).
  bool can_accept = false;

  LinkState state = LinkState::Disconnected;
  int modulo = 8;
  int k = 4;     // window in use
  int n1 = 256;  // largest information field sent, in use
  uint8_t vs = 0, va = 0, vr = 0;
  int rc = 0;
  bool peer_busy = false;
  bool own_busy = false;
  bool reject_exception = false;
  bool ack_pending = false;
  bool layer3_initiated = false;  // the connect (or release) was asked for from above
  bool release_pending = false;   // disconnect once everything is acknowledged
  bool up = false;                // Up was reported, Down not yet
  bool exchanged = false;         // an I frame has been acknowledged or received since the last reset
  Millis srt = 3000;
  Millis t1v = 6000;
  Millis t1_extra = 0;  // airtime added to the running T1
  Timer t1, t2, t3;

  std::string queue;  // bytes not yet put in a frame
  // Every I frame sent and not yet acknowledged, from V(A) on; those from
  // V(S) on are to go again (V(S) was moved back by a REJ or a poll's answer).
  std::deque<std::string> sent;

  // Counters.
  long frames_in = 0, frames_out = 0, iframes_out = 0, resent = 0, rejects_sent = 0, resets = 0;
};

// A fresh link between two stations, Disconnected.  `via` lists the
// digipeaters in the order our frames pass them.
void LinkInit(Link& link, const Callsign& local, const Callsign& remote, const Callsign* via, int nvia,
              const LinkParams& params);

// Requests from above.
void LinkConnect(Link& link, LinkHost& host, Millis now);
// Ends the link: once everything queued has been acknowledged, or at once
// (the queue thrown away) when `at_once`; at once also ends a release in
// progress without waiting for the peer.
void LinkDisconnect(Link& link, LinkHost& host, Millis now, bool at_once = false);
// Queues bytes for sending; false (and nothing queued) when they do not fit
// in the room left, or the link is neither up nor coming up.
bool LinkSend(Link& link, LinkHost& host, std::string_view bytes, Millis now);
// The layer above can (not) take more bytes: RNR, then RR when it clears.
void LinkSetBusy(Link& link, LinkHost& host, bool busy, Millis now);

// A frame from the peer, addressed to this link (decoded with link.modulo).
void LinkReceive(Link& link, LinkHost& host, const Frame& frame, Millis now);
// Runs out the timers that are due at `now`.
void LinkTimers(Link& link, LinkHost& host, Millis now);
// When the next timer runs out (kNever if none runs).
Millis LinkNextDeadline(const Link& link);

// Bytes given to LinkSend and not yet acknowledged by the peer.
std::size_t LinkQueued(const Link& link);
// Bytes LinkSend would take now.
std::size_t LinkRoom(const Link& link);

}  // namespace vorn::ax25
