// An AX.25 station on one radio port: the links of our call signs, keyed
// by (remote call, our call), over one stream of frames to and from a TNC.
//
// Pure code, like the links under it: frames from the TNC come in through
// Receive, frames for the TNC go out through StationHost::Transmit (encoded
// AX.25, for the caller to wrap in KISS), and the time is passed in.
//
// WHAT IT DOES WITH A FRAME FROM THE AIR
//   - refused by the decoder (broken address field, too long, ...): logged,
//     dropped;
//   - not for one of our calls, not yet through every digipeater of its
//     path, sent by one of our calls, or a UI frame: Heard, nothing else;
//   - for a link we have: that link's state machine;
//   - SABM or SABME for a new link: Accept is asked (unless max_links are
//     up: DM); a refusal is answered with DM; an accepted link answers UA
//     on the reversed digipeater path and reports LinkUp;
//   - any other command for a link we do not have: DM.
//
// CALLBACKS
//   Events of a link (LinkUp, LinkData, LinkDown) and Log lines are handed
//   out after the link has finished with the input that caused them, so a
//   callback may call back into the station (send the greeting from
//   LinkUp, queue a reply from LinkData, disconnect).  Transmit and Accept
//   are called in the middle of work and must not call into the station.
//   After LinkDown the link's id is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/frame.h"
#include "ax25/link.h"

namespace vorn::ax25 {

class StationHost {
 public:
  virtual ~StationHost() = default;
  // An encoded AX.25 frame for the TNC.
  virtual void Transmit(std::string_view frame) = 0;
  // A station asks for a link to one of our calls: true to take it.
  virtual bool Accept(const Callsign& /*remote*/, const Callsign& /*local*/) { return true; }
  // A link is up (an accepted call, or our Connect answered).
  virtual void LinkUp(int /*id*/, const Callsign& /*remote*/, const Callsign& /*local*/) {}
  // Bytes from the peer, in order, each once.
  virtual void LinkData(int /*id*/, std::string_view /*bytes*/) {}
  // The link is gone (or our Connect failed).
  virtual void LinkDown(int /*id*/, DownReason /*reason*/) {}
  virtual void Log(std::string_view /*line*/) {}
  // Every frame that no link took: other stations' traffic, UI frames.
  virtual void Heard(const Frame& /*frame*/) {}
};

struct StationConfig {
  std::vector<Callsign> calls;  // our calls; the first one sends UI frames
  int max_links = 10;
  LinkParams params;
};

class Station {
 public:
  Station(StationHost& host, StationConfig config);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // One AX.25 frame from the TNC (the payload of a KISS data frame).
  void Receive(std::string_view frame, Millis now);
  // Runs the timers that are due.
  void Tick(Millis now);
  // When Tick has something to do next (kNever: nothing).
  Millis NextDeadline() const;

  // Calls a station; the link id (LinkUp or LinkDown follows), or -1 when
  // max_links are in use or the call has a link already.
  int Connect(const Callsign& remote, const Callsign& local, const std::vector<Callsign>& via, Millis now);
  // Queues bytes on a link; false when they do not fit whole (see Room) or
  // the link is not up or coming up.
  bool Send(int id, std::string_view bytes, Millis now);
  // Bytes still to be delivered on a link (queued or unacknowledged), and
  // the bytes Send would take now; 0 for an unknown id.
  std::size_t Queued(int id) const;
  std::size_t Room(int id) const;
  // Ends a link once its queue is delivered, or at once.
  void Disconnect(int id, Millis now, bool at_once = false);
  // The layer above can (not) take more bytes on the link.
  void SetBusy(int id, bool busy, Millis now);
  // An unconnected (UI) frame from our first call, e.g. a beacon; false
  // when the text is too long for a frame.
  bool SendUi(const Callsign& dest, const std::vector<Callsign>& via, std::string_view info,
              uint8_t pid = kPidNoLayer3);

  const Link* Find(int id) const;
  int LinkCount() const { return static_cast<int>(links_.size()); }
  // Every link the station holds (none is Disconnected between calls).
  std::vector<const Link*> Links() const;
  const StationConfig& config() const { return config_; }

  // Counters.
  long frames_in = 0, frames_bad = 0, frames_heard = 0, frames_out = 0, refused = 0;

 private:
  class Adapter;
  struct Pending {
    int id;
    LinkEvent event;
  };

  bool OurCall(const Callsign& c) const;
  Link* FindKey(const Callsign& remote, const Callsign& local);
  Link* FindId(int id) const;
  void Deliver();  // hands out pending events, then forgets links that are down

  StationHost& host_;
  StationConfig config_;
  std::unique_ptr<Adapter> adapter_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<Pending> pending_;
  int next_id_ = 1;
  int depth_ = 0;  // calls in progress (a callback may call in again)
};

}  // namespace vorn::ax25
