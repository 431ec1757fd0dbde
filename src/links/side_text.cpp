/*
 * Parses the ATTACH parameters of the radio sides, formats text for the log and cuts a station's
 * bytes into lines. Parameters are found by plain substring search and then checked as numbers,
 * call signs or host and port. LineCutter keeps the unfinished line and whether the last byte was
 * CR across calls, so a line end split between two frames is seen once. HeldStation caps the
 * server's held text for a station and marks it as closing once the server lets it go.
 */
#include "links/side_text.h"

#include <algorithm>

namespace vorn {

namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigitChar(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string UpperText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperChar(c);
  return r;
}

// The value runs from just after the key to the first blank or the end of the line: "CALL=Q1ABC
// PORT=3" with key "CALL=" gives "Q1ABC". A key followed by a blank still returns true, with an
// empty value.
bool ParamText(std::string_view line, std::string_view key, std::string_view* value) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view v = line.substr(at + key.size());
  *value = v.substr(0, v.find(' '));
  return true;
}

bool ParamNumber(std::string_view text, long lo, long hi, int* out) {
  // Six digits at most keep v at or below 999999, so the sum cannot overflow a long; a sign such
  // as "+5" or "-1" is not a digit and fails.
  if (text.empty() || text.size() > 6) return false;
  long v = 0;
  for (char c : text) {
    if (!IsDigitChar(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParamCallSign(std::string_view call) {
  std::size_t dash = call.find('-');
  std::string_view base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base)
    if (!IsAlnum(c)) return false;
  if (dash == std::string_view::npos) return true;
  int ssid = 0;
  // The SSID must be one or two digits: "Q1ABC-07" passes, "Q1ABC-007" fails the size test
  // although its number is 7, and "Q1ABC-" fails because the text is empty.
  return ParamNumber(call.substr(dash + 1), 0, 15, &ssid) && call.size() - dash - 1 <= 2;
}

bool ParamHostPort(std::string_view text, int default_port, std::string* host, int* port) {
  if (text.empty()) return false;
  std::string_view h = text, p;
  // A bracketed host keeps its brackets: "[::1]:8023" gives host "[::1]" and port 8023, and "[]"
  // is refused because its ']' is at index 1. Text with two or more colons and no brackets is
  // taken whole as a bare IPv6 address with the default port.
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    h = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      p = rest.substr(1);
      if (p.empty()) return false;
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    std::size_t colon = text.find(':');
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.empty() || p.empty()) return false;
  }
  int n = default_port;
  if (!p.empty() && !ParamNumber(p, 1, 65535, &n)) return false;
  *host = std::string(h);
  *port = n;
  return true;
}

std::string Shown(std::string_view s, std::size_t n) {
  std::string r;
  for (unsigned char c : s) {
    // n limits the characters written, and skipped NULs do not count toward it; trailing blanks
    // are trimmed after the cut, so the result may be shorter than n.
    if (r.size() >= n) break;
    if (c == 0) continue;
    r.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ');
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

// Rounds to the nearest second: 1,499,999 us gives "1 s" and 1,500,000 us gives "2 s".
std::string SecondsText(int64_t us) { return std::to_string((us + 500'000) / 1'000'000) + " s"; }

void LineCutter::Take(std::string_view data, const Sink& sink) {
  for (char c : data) {
    // after_cr_ survives between calls, so a CR that ends one frame and an LF that starts the next
    // give one line end, not an empty line.
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      line_.push_back('\r');
      sink(line_);
      line_.clear();
      continue;
    }
    line_.push_back(c);
    // A line cut at max_ is handed on without the CR that ended lines get; the rest of it starts a
    // new line.
    if (line_.size() >= max_) {
      sink(line_);
      line_.clear();
    }
  }
}

void HeldStation::Hold(std::string_view data, std::size_t max_held,
                       const std::function<void(std::string_view)>& say) {
  if (closing) return;
  // When held is already at or above max_held, room is 0 rather than wrapping round.
  const std::size_t room = max_held - std::min(max_held, held.size());
  if (data.size() > room) {
    if (!told_cut)
      say("more than " + std::to_string(max_held / 1024) + " kB held for " + remote + ": text dropped");
    told_cut = true;
    data = data.substr(0, room);
  }
  held.append(data);
}

// With channel -1, OnChannel no longer finds the station, and with closing set, Hold ignores any
// more text for it.
void HeldStation::LetGo(int64_t by_us) {
  channel = -1;
  lines.Clear();
  closing = true;
  close_by_us = by_us;
}

}  // namespace vorn
