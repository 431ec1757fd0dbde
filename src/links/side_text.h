// Small pieces of text handling shared by the radio sides of in-process
// TNCs (the AGW client, the KISS side): the parameters of their ATTACH
// lines, printable text for the log, and the cutting of a station's bytes
// into lines for the firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

// ATTACH parameters are found by plain text search: the text behind `key`
// (e.g. "CALL=") up to the next blank; false when the key is absent.
bool ParamText(std::string_view line, std::string_view key, std::string_view* value);
// A decimal number of digits only (at most six), within [lo, hi].
bool ParamNumber(std::string_view text, long lo, long hi, int* out);
// A call sign: 1 to 6 letters and digits, and an SSID -0..-15 or none.
bool ParamCallSign(std::string_view call);
// host, host:port, [v6]:port, or a bare IPv6 address; the port is
// `default_port` when not given.
bool ParamHostPort(std::string_view text, int default_port, std::string* host, int* port);
std::string UpperText(std::string_view s);

// Printable text for the log: control bytes become blanks, NULs go, at most
// `n` characters, no trailing blanks.
std::string Shown(std::string_view s, std::size_t n = 100);
// "3 s": microseconds rounded to seconds.
std::string SecondsText(int64_t us);

// A station's bytes cut into lines for the firmware, whatever way they were
// cut into frames: a line ends at CR (an LF right after CR is dropped) or
// at an LF alone, and is handed on ending in CR; a line without an end is
// handed on at `max_line` bytes.
class LineCutter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit LineCutter(std::size_t max_line) : max_(max_line) {}
  void Take(std::string_view data, const Sink& sink);
  void Clear() {
    line_.clear();
    after_cr_ = false;
  }

 private:
  std::size_t max_;
  std::string line_;
  bool after_cr_ = false;
};

// What a radio side keeps for a station on a channel: its call, its bytes
// cut into lines, and the server's text held until the link has room.
struct HeldStation {
  explicit HeldStation(std::size_t max_line) : lines(max_line) {}

  // Holds `data` for the station, `max_held` bytes at most in all: the rest
  // is dropped and `say` told once.
  void Hold(std::string_view data, std::size_t max_held, const std::function<void(std::string_view)>& say);
  // The server let the station go: its link is ended by `by_us`.
  void LetGo(int64_t by_us);

  std::string remote;
  int channel = -1;  // -1 once the server let it go, or when refused as busy
  LineCutter lines;  // the station's bytes into lines
  std::string held;  // the server's text, not yet given to the link
  bool closing = false;
  int64_t close_by_us = 0;
  bool told_cut = false;
};

// The station on `channel` among `stations` (HeldStation records), or
// nullptr; a channel below 0 is no station's.
template <typename Stations>
auto OnChannel(Stations& stations, int channel) -> decltype(&*stations.begin()) {
  for (auto& s : stations)
    if (channel >= 0 && s.channel == channel) return &s;
  return nullptr;
}

// The station the server's text for `channel` goes to: the one on it, or
// else the one being connected, whose greeting comes before its connect
// is done (it then takes the channel).
template <typename Stations, typename Station>
Station* TextTarget(Stations& stations, Station* connecting, int channel) {
  if (Station* s = OnChannel(stations, channel)) return s;
  if (connecting == nullptr || connecting->channel >= 0) return nullptr;
  connecting->channel = channel;
  return connecting;
}

}  // namespace vorn
