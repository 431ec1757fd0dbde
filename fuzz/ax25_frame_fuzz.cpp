// The AX.25 frame decoder, and a station with its links, fed a hostile
// peer's frames on a virtual clock.
//
// Input: one selector byte, then records.  A record is a length byte n and
// n bytes of a frame from the air; a length byte 0 is followed by one byte
// b, and the clock moves on b x 500 ms and the timers run.
//   selector bit 0  version 2.2 allowed (SABME answered, SABME to connect)
//            bit 1  acknowledgements go at once (T2 0)
//            bit 2  the layer above turns busy after every data, and ready again
//            bit 3  the station first calls N0AAA itself
//            bits 4-5  window (1, 2, 4 or 7 under modulo 8)
// The layer above greets every link and echoes what it receives (a refused
// echo is dropped), so that the send queue fills.
//
// Rules, a breach of which aborts:
//   - a frame that decodes encodes to bytes that decode to the same frame;
//   - the station holds at most its maximum of links, none Disconnected,
//     and every link has a timer running (none can wait for ever);
//   - a link's queue stays within its limit, its unacknowledged frames
//     within the window of its modulus, each within N1;
//   - a LinkDown is reported once per LinkUp, for links that came up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "ax25/station.h"

using namespace vorn::ax25;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

Callsign Call(const char* text) {
  Callsign c;
  Callsign::Parse(text, &c);
  return c;
}

void CheckRoundTrip(std::string_view bytes) {
  for (int modulo : {8, 128}) {
    Frame f;
    if (!DecodeFrame(bytes, modulo, &f)) continue;
    std::string again = EncodeFrame(f, modulo);
    Frame g;
    if (!DecodeFrame(again, modulo, &g)) Fail("an encoded frame does not decode: " + Describe(f));
    if (Describe(f) != Describe(g) || f.info != g.info || f.pid != g.pid)
      Fail("round trip changed the frame: " + Describe(f) + " / " + Describe(g));
  }
}

class Host : public StationHost {
 public:
  void Transmit(std::string_view frame) override {
    Frame f;
    // What we send must be well formed (read under the link's modulus or not at all).
    if (!DecodeFrame(frame, 8, &f) && !DecodeFrame(frame, 128, &f)) Fail("the station sent a broken frame");
  }
  void LinkUp(int id, const Callsign&, const Callsign&) override {
    if (!up.insert(id).second) Fail("LinkUp twice for one link");
    station->Send(id, "Welcome to the test\r", now);
  }
  void LinkData(int id, std::string_view bytes) override {
    if (!up.count(id)) Fail("data on a link that is not up");
    station->Send(id, bytes, now);
    if (busy) {
      station->SetBusy(id, true, now);
      station->SetBusy(id, false, now);
    }
  }
  void LinkDown(int id, DownReason) override {
    if (up.erase(id) == 0 && id != called) Fail("LinkDown for a link that was never up");
  }

  Station* station = nullptr;
  Millis now = 0;
  bool busy = false;
  int called = -1;
  std::set<int> up;
};

void CheckStation(const Station& st) {
  if (st.LinkCount() > st.config().max_links) Fail("more links than the maximum");
  for (const Link* l : st.Links()) {
    if (l->state == LinkState::Disconnected) Fail("a disconnected link is kept");
    if (LinkNextDeadline(*l) == kNever)
      Fail(std::string("a link waits for ever in state ") + LinkStateName(l->state));
    if (l->queue.size() > l->params.send_limit) Fail("a send queue beyond its limit");
    if (l->sent.size() > static_cast<std::size_t>(l->modulo - 1))
      Fail("more frames unacknowledged than the modulus allows");
    for (const std::string& s : l->sent)
      if (s.size() > static_cast<std::size_t>(l->params.n1)) Fail("an I frame longer than N1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(all);
  if (size < 1) return 0;
  const uint8_t sel = data[0];

  Host host;
  StationConfig config;
  config.calls = {Call("VORN-1"), Call("VORN")};
  config.max_links = 3;
  config.params.v22 = (sel & 1) != 0;
  config.params.t2 = (sel & 2) ? 0 : 1000;
  static const int kWindows[4] = {1, 2, 4, 7};
  config.params.window8 = kWindows[(sel >> 4) & 3];
  config.params.window128 = kWindows[(sel >> 4) & 3] * 3;
  config.params.n1 = 64;
  config.params.send_limit = 512;
  host.busy = (sel & 4) != 0;
  Station station(host, config);
  host.station = &station;
  if (sel & 8) host.called = station.Connect(Call("N0AAA"), Call("VORN-1"), {Call("RELAY")}, 0);
  CheckStation(station);

  std::size_t at = 1;
  while (at < size) {
    const std::size_t n = data[at++];
    if (n == 0) {
      if (at >= size) break;
      host.now += 500 * static_cast<Millis>(data[at++]);
      station.Tick(host.now);
    } else {
      const std::string_view frame = all.substr(at, n);
      at += frame.size();
      CheckRoundTrip(frame);
      station.Receive(frame, host.now);
    }
    CheckStation(station);
  }
  // Time runs on: every link must end by itself (no answers come any more).
  for (int i = 0; i < 200 && station.LinkCount() > 0; ++i) {
    Millis next = station.NextDeadline();
    if (next == kNever) Fail("links left without a timer");
    host.now = std::max(host.now, next);
    station.Tick(host.now);
    CheckStation(station);
  }
  if (station.LinkCount() > 0) Fail("a link did not end without a peer");
  return 0;
}
