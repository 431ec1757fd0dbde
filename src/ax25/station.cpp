/*
 * Routes frames from the TNC to per-link state machines, creates a link for a frame addressed to
 * one of our calls that no link holds, and hands link events to the host only once work is
 * finished. The Adapter is the LinkHost of every link: it encodes frames straight out through
 * StationHost::Transmit and appends events to pending_. Each public entry point does its work
 * inside a Depth guard and then calls Deliver, which runs only when depth_ is back to zero.
 * Deliver hands out events in order and then erases every link left Disconnected.
 */
#include "ax25/station.h"

#include <algorithm>

namespace vorn::ax25 {

// The links' host: frames go out at once, events wait in the station's list.
class Station::Adapter : public LinkHost {
 public:
  explicit Adapter(Station& s) : s_(s) {}
  void SendFrame(const Link& link, const Frame& frame) override {
    ++s_.frames_out;
    s_.host_.Transmit(EncodeFrame(frame, link.modulo));
  }
  void Event(Link& link, LinkEvent event) override {
    // Queued rather than passed on, so no host callback runs while a Link function is partway
    // through changing its state.
    s_.pending_.push_back(Pending{link.id, std::move(event)});
  }

 private:
  Station& s_;
};

namespace {

// Entry guard: events are handed out when the outermost call ends.
struct Depth {
  // The destructor undoes the count on every exit, including the early returns in Receive.
  explicit Depth(int& d) : d_(d) { ++d_; }
  ~Depth() { --d_; }
  int& d_;
};

}  // namespace

Station::Station(StationHost& host, StationConfig config)
    : host_(host), config_(std::move(config)), adapter_(std::make_unique<Adapter>(*this)) {}

Station::~Station() = default;

bool Station::OurCall(const Callsign& c) const {
  return std::find(config_.calls.begin(), config_.calls.end(), c) != config_.calls.end();
}

Link* Station::FindKey(const Callsign& remote, const Callsign& local) {
  for (auto& l : links_)
    if (l->remote == remote && l->local == local) return l.get();
  return nullptr;
}

Link* Station::FindId(int id) const {
  for (const auto& l : links_)
    if (l->id == id) return l.get();
  return nullptr;
}

const Link* Station::Find(int id) const { return FindId(id); }

std::vector<const Link*> Station::Links() const {
  std::vector<const Link*> r;
  for (const auto& l : links_) r.push_back(l.get());
  return r;
}

void Station::Deliver() {
  // A callback that calls back into the station lands here with depth_ above zero and returns. The
  // outer loop still reaches the events it appended, because the loop re-reads pending_.size() on
  // each pass.
  if (depth_ > 0) return;
  Depth guard(depth_);
  // A callback may add events (and links); take them in order until none is left.
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    // Taken by value: a callback may push_back onto pending_, which can reallocate it and leave a
    // reference dangling.
    Pending p = std::move(pending_[i]);
    switch (p.event.kind) {
      case LinkEvent::Up:
        if (const Link* l = FindId(p.id)) host_.LinkUp(p.id, l->remote, l->local);
        break;
      case LinkEvent::Data:
        host_.LinkData(p.id, p.event.text);
        break;
      case LinkEvent::Down:
        host_.LinkDown(p.id, p.event.reason);
        break;
      case LinkEvent::Error:
        host_.Log(p.event.text);
        break;
    }
  }
  pending_.clear();
  // Links are removed only after every event has been handed out, so LinkUp's FindId still finds a
  // link that then went down in the same pass.
  links_.erase(
      std::remove_if(links_.begin(), links_.end(),
                     [](const std::unique_ptr<Link>& l) { return l->state == LinkState::Disconnected; }),
      links_.end());
}

void Station::Receive(std::string_view bytes, Millis now) {
  {
    Depth guard(depth_);
    ++frames_in;
    // The modulus of I and S frames is the link's: find the link first.
    Frame f;
    std::string why;
    if (!DecodeFrame(bytes, 8, &f, &why)) {
      ++frames_bad;
      host_.Log("AX.25 frame dropped: " + why);
      return;
    }
    Link* link = nullptr;
    const bool ours = OurCall(f.dest) && f.Delivered() && !OurCall(f.src) && f.type != FrameType::UI;
    if (ours) link = FindKey(f.src, f.dest);
    if (link && link->modulo == 128 && (f.type == FrameType::I || IsSupervisory(f.type))) {
      if (!DecodeFrame(bytes, 128, &f, &why)) {
        ++frames_bad;
        host_.Log("AX.25 frame dropped: " + why);
        return;
      }
    }
    if (!ours) {
      ++frames_heard;
      host_.Heard(f);
      return;
    }
    if (link) {
      LinkReceive(*link, *adapter_, f, now);
    } else {
      // No link: a fresh one in the disconnected state answers, and is kept
      // only when it came up.  Our answers take the reversed path.
      Callsign via[kMaxDigis];
      // The path is reversed for our answers: a frame heard via A then B is answered via B then A.
      for (int i = 0; i < f.ndigis; ++i) via[i] = f.digis[f.ndigis - 1 - i];
      auto l = std::make_unique<Link>();
      LinkInit(*l, f.dest, f.src, via, f.ndigis, config_.params);
      if (f.type == FrameType::SABM || f.type == FrameType::SABME) {
        if (LinkCount() >= config_.max_links) {
          ++refused;
          host_.Log("AX.25 connect from " + f.src.Text() + " refused: every link is in use");
        } else {
          // can_accept stays false when max_links is reached, so the fresh link answers the
          // SABM(E) with DM, and Accept is never asked.
          l->can_accept = host_.Accept(f.src, f.dest);
          if (!l->can_accept) ++refused;
        }
      }
      // The id is only provisional. next_id_ advances just for a link that is kept, so a refused
      // or answered-with-DM link does not use up an id.
      l->id = next_id_;
      LinkReceive(*l, *adapter_, f, now);
      if (l->state != LinkState::Disconnected) {
        ++next_id_;
        links_.push_back(std::move(l));
      }
    }
  }
  Deliver();
}

void Station::Tick(Millis now) {
  {
    Depth guard(depth_);
    for (std::size_t i = 0; i < links_.size(); ++i)
      if (LinkNextDeadline(*links_[i]) <= now) LinkTimers(*links_[i], *adapter_, now);
  }
  Deliver();
}

Millis Station::NextDeadline() const {
  Millis t = kNever;
  for (const auto& l : links_) t = std::min(t, LinkNextDeadline(*l));
  return t;
}

int Station::Connect(const Callsign& remote, const Callsign& local, const std::vector<Callsign>& via,
                     Millis now) {
  // Returns -1 before any id is taken: too many links, a link already existing for this pair of
  // calls, or too many digipeaters.
  if (LinkCount() >= config_.max_links || FindKey(remote, local) || via.size() > std::size_t{kMaxDigis})
    return -1;
  int id = next_id_++;
  {
    Depth guard(depth_);
    auto l = std::make_unique<Link>();
    LinkInit(*l, local, remote, via.data(), static_cast<int>(via.size()), config_.params);
    l->id = id;
    Link& link = *l;
    // The link is added before LinkConnect, so the events it produces can find it through FindId
    // when Deliver runs.
    links_.push_back(std::move(l));
    LinkConnect(link, *adapter_, now);
  }
  Deliver();
  return id;
}

bool Station::Send(int id, std::string_view bytes, Millis now) {
  bool ok = false;
  {
    Depth guard(depth_);
    if (Link* l = FindId(id)) ok = LinkSend(*l, *adapter_, bytes, now);
  }
  Deliver();
  return ok;
}

std::size_t Station::Queued(int id) const {
  const Link* l = FindId(id);
  return l ? LinkQueued(*l) : 0;
}

std::size_t Station::Room(int id) const {
  const Link* l = FindId(id);
  // Stricter than LinkRoom alone: a link that is down, being released or waiting to release takes
  // nothing.
  return l && l->state != LinkState::Disconnected && l->state != LinkState::AwaitingRelease &&
                 !l->release_pending
             ? LinkRoom(*l)
             : 0;
}

void Station::Disconnect(int id, Millis now, bool at_once) {
  {
    Depth guard(depth_);
    if (Link* l = FindId(id)) LinkDisconnect(*l, *adapter_, now, at_once);
  }
  Deliver();
}

void Station::SetBusy(int id, bool busy, Millis now) {
  {
    Depth guard(depth_);
    if (Link* l = FindId(id)) LinkSetBusy(*l, *adapter_, busy, now);
  }
  Deliver();
}

bool Station::SendUi(const Callsign& dest, const std::vector<Callsign>& via, std::string_view info,
                     uint8_t pid) {
  // The frame is sent from calls[0], so a station with no calls cannot send one. UI frames bypass
  // every link and are always encoded modulo 8.
  if (config_.calls.empty() || via.size() > std::size_t{kMaxDigis} || info.size() > kMaxInfo) return false;
  Frame f;
  f.dest = dest;
  f.src = config_.calls[0];
  f.ndigis = static_cast<int>(via.size());
  for (std::size_t i = 0; i < via.size(); ++i) f.digis[i] = via[i];
  f.type = FrameType::UI;
  f.command = true;
  f.pid = pid;
  f.info.assign(info);
  ++frames_out;
  host_.Transmit(EncodeFrame(f, 8));
  return true;
}

}  // namespace vorn::ax25
