/*
 * Emulates DED host-mode TNC firmware. Host bytes enter through FromHost and go either to
 * Terminal, which looks for ESC JHOST1 on a CR-ended line, or to the RequestDecoder, whose
 * complete frames reach Frame and, for commands, Command. Station events append items to chans_,
 * and the host fetches them one at a time with G. Every byte meant for the host leaves through
 * Emit, after the filter's Out hook.
 */
#include "links/firmware.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vorn {

namespace {

std::string Trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

// Log form of unproto data: a byte outside 32..126 becomes its hex code in angle brackets, so a CR
// (13) is written as <0D>.
std::string Printable(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      r.push_back(static_cast<char>(c));
    } else {
      static const char* hex = "0123456789ABCDEF";
      r += "<";
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
      r += ">";
    }
  }
  return r;
}

// A link status message: "(n) CONNECTED to CALL", "(n) DISCONNECTED fm CALL".
std::string LinkText(int channel, const char* what, const std::string& call) {
  std::string s = "(";
  s += std::to_string(channel);
  s += ") ";
  s += what;
  s += ' ';
  s += call;
  return s;
}

// The largest block a code 7 item carries, equal to MaxFrameData; StationData splits longer data
// at this size.
constexpr std::size_t kMaxPacket = 256;
constexpr std::size_t kMaxWaiting = 1000;  // items a channel holds for the host

}  // namespace

Firmware::Firmware(FirmwareHost& host, int n, std::string call)
    : channels(n), users(n), callsign(std::move(call)), host_(host) {}

void Firmware::Emit(std::string bytes) {
  if (filter) filter->Out(&bytes);
  if (!bytes.empty()) host_.ToHost(bytes);
}

void Firmware::FromHost(uint8_t byte) {
  // A byte the filter refuses is lost before the mode is looked at, so terminal-mode bytes can be
  // dropped too.
  if (filter && !filter->TakeByte()) return;
  if (!host_mode) {
    Terminal(byte);
    return;
  }
  if (request_.Feed(byte)) Frame(request_.channel, request_.kind, request_.data);
}

void Firmware::Terminal(uint8_t byte) {
  if (byte != '\r') {
    if (line_.size() < 512) line_.push_back(static_cast<char>(byte));
    return;
  }
  std::size_t esc = line_.find('\x1b');
  // Only the text after the first ESC counts; a line without ESC just gets CR LF.
  std::string command = esc == std::string::npos ? std::string() : line_.substr(esc + 1);
  for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  line_.clear();
  // A prefix test: JHOST1 followed by more text still enters host mode, and no CR LF is sent then.
  if (command.rfind("JHOST1", 0) == 0) {
    host_mode = true;
    request_.Reset();
    host_.Log("host mode on");
    return;
  }
  Emit("\r\n");
}

void Firmware::Frame(int ch, int kind, const std::string& data) {
  ++frames;
  host_.Received(ch, kind, data);
  std::string answer;
  // A refused frame is not done, and its answer skips the Answer hook.
  if (filter && filter->Refuse(ch, &answer)) {
    Emit(answer);
    return;
  }
  if (kind == 1) {
    answer = Command(ch, data);
  } else if (ch > channels) {
    answer = Answer(ch, 2, "INVALID CHANNEL NUMBER");
  } else if (ch == 0) {
    host_.Log("unproto: " + Printable(data));
    answer = Answer(ch, 0);
  } else {
    Chan& c = chans_[ch];
    if (!c.call.empty()) {
      host_.ToStation(ch, data);
      answer = Answer(ch, 0);
    } else if (c.host_closed) {
      answer = Answer(ch, 0);  // the link is going down; the text is lost
    } else {
      answer = Answer(ch, 2, "CHANNEL NOT CONNECTED");
    }
  }
  if (filter) filter->Answer(ch, &answer);
  if (!answer.empty()) Emit(answer);
}

std::string Firmware::Command(int ch, const std::string& raw) {
  if (raw.empty()) return Answer(ch, 2, "INVALID COMMAND");
  std::string upper = raw;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char letter = upper[0];
  if (ch > channels) return Answer(ch, 2, "INVALID CHANNEL NUMBER");
  Chan& c = chans_[ch];
  // The argument keeps its case; only the letter and the blanks around the rest are removed.
  const std::string arg = Trimmed(std::string_view(raw).substr(1));

  if (letter == 'G') {
    ++polls;
    if (c.items.empty()) return Answer(ch, 0);
    Item item = c.items.front();
    c.items.pop_front();
    // Fetching the DISCONNECTED status is what frees the channel: clearing closing lets Connect
    // and HasFreeChannel give it out again.
    if (item.code == 3 && item.text.find("DISCONNECTED") != std::string::npos)
      c.closing = c.host_closed = false;
    return Answer(ch, item.code, item.text);
  }
  if (upper == "JHOST0") {
    host_mode = false;
    host_.Log("host mode off");
    return Answer(ch, 0);
  }
  if (upper.rfind("@B", 0) == 0) return Answer(ch, 1, free_buffers);
  if (letter == 'L') {
    int status = 0, data = 0;
    // Link status items (code 3) count as status, and all others, monitor items included, count as
    // data. For example, one status and two data items on a connected channel give "1 2 0 0 0 4".
    for (const Item& i : c.items) (i.code == 3 ? status : data)++;
    std::string counts = std::to_string(status) + " " + std::to_string(data);
    if (ch == 0) return Answer(ch, 1, counts);
    return Answer(ch, 1, counts + " 0 0 0 " + (c.call.empty() ? "0" : "4"));
  }
  if (letter == 'C') {
    // With an argument, C makes no link; it only reports whether the channel is free.
    if (!arg.empty()) {
      return c.call.empty() ? Answer(ch, 0) : Answer(ch, 2, "CHANNEL ALREADY CONNECTED");
    }
    return Answer(ch, 1, c.call.empty() ? "CHANNEL NOT CONNECTED" : c.call);
  }
  if (letter == 'D') {
    if (c.call.empty()) return Answer(ch, 2, "CHANNEL NOT CONNECTED");
    host_.Log("channel " + std::to_string(ch) + ": " + c.call + " disconnected by the host");
    c.items.push_back({3, LinkText(ch, "DISCONNECTED fm", c.call)});
    c.call.clear();
    c.closing = c.host_closed = true;
    host_.DropStation(ch);
    return Answer(ch, 0);
  }
  if (letter == 'I') {
    if (arg.empty()) return Answer(ch, 1, callsign);
    callsign = arg.substr(0, 9);
    return Answer(ch, 0);
  }
  if (letter == 'Y') {
    if (arg.empty()) return Answer(ch, 1, std::to_string(users));
    char* end = nullptr;
    long n = std::strtol(arg.c_str(), &end, 10);
    // The whole argument must be a number from 0 to the channel count: with 4 channels, "Y5" and
    // "Y2x" get code 2.
    if (*end != '\0' || n < 0 || n > channels) return Answer(ch, 2, "INVALID VALUE: " + arg);
    users = static_cast<int>(n);
    return Answer(ch, 0);
  }
  if (letter == 'U') {
    if (arg.empty()) return Answer(ch, 1, std::to_string(u_mode) + " " + u_text);
    // The mode comes from the character right after U and the text from the fourth character on,
    // so "U1 hello" sets mode 1 and text "hello".
    u_mode = raw[1] == '1' ? 1 : raw[1] == '2' ? 2 : 0;
    u_text = raw.size() > 3 ? raw.substr(3) : std::string();
    return Answer(ch, 0);
  }
  // Other commands starting with a letter or @ are accepted with code 0 and change nothing.
  if (std::isalpha(static_cast<unsigned char>(letter)) || letter == '@') return Answer(ch, 0);
  return Answer(ch, 2, "INVALID COMMAND");
}

int Firmware::Connect(const std::string& call) {
  // Takes the lowest channel, up to the smaller of users and channels, that has no station and no
  // unfetched disconnect; operator[] gives every channel it passes an entry.
  for (int ch = 1; ch <= users && ch <= channels; ++ch) {
    const Chan& c = chans_[ch];
    if (!c.call.empty() || c.closing) continue;
    ConnectOn(ch, call);
    return ch;
  }
  return -1;
}

bool Firmware::HasFreeChannel() const {
  for (int ch = 1; ch <= users && ch <= channels; ++ch) {
    auto it = chans_.find(ch);
    // Same test as Connect, but through find, so a channel never used counts as free without
    // creating its entry.
    if (it == chans_.end() || (it->second.call.empty() && !it->second.closing)) return true;
  }
  return false;
}

void Firmware::ConnectOn(int ch, const std::string& call, bool announce) {
  Chan& c = chans_[ch];
  c.call = call;
  // The flags are cleared, so ConnectOn can take a channel that Connect would skip; items already
  // waiting stay ahead of the new status.
  c.closing = c.host_closed = false;
  if (announce) c.items.push_back({3, LinkText(ch, "CONNECTED to", call)});
  host_.Log("channel " + std::to_string(ch) + ": " + call + " connected");
  if (u_mode == 1 && !u_text.empty()) host_.ToStation(ch, u_text);
}

void Firmware::Queue(int ch, uint8_t code, std::string_view text) {
  chans_[ch].items.push_back({code, std::string(text)});
}

std::size_t Firmware::Pending(int ch) const {
  auto it = chans_.find(ch);
  return it == chans_.end() ? 0 : it->second.items.size();
}

void Firmware::StationData(int ch, std::string_view data) {
  Chan& c = chans_[ch];
  if (c.call.empty()) return;
  while (!data.empty()) {
    // The limit is checked per packet: packets queued before 1000 items stay, and the rest of the
    // data is lost. For example, 600 bytes become items of 256, 256 and 88 bytes.
    if (c.items.size() >= kMaxWaiting) {
      host_.Log("channel " + std::to_string(ch) + ": buffers full, data lost");
      return;
    }
    std::string_view packet = data.substr(0, kMaxPacket);
    c.items.push_back({7, std::string(packet)});
    data.remove_prefix(packet.size());
  }
}

void Firmware::StationGone(int ch) {
  Chan& c = chans_[ch];
  if (c.call.empty()) return;
  host_.Log("channel " + std::to_string(ch) + ": " + c.call + " hung up");
  c.items.push_back({3, LinkText(ch, "DISCONNECTED fm", c.call)});
  c.call.clear();
  // Unlike D, host_closed stays false, so the channel refuses information yet is not reused until
  // G fetches the status.
  c.closing = true;
}

void Firmware::Monitor(const std::string& header, const std::string& data) {
  Queue(0, 5, header);
  Queue(0, 6, data);
}

void Firmware::PowerCycle() {
  for (auto& [ch, c] : chans_) {
    if (!c.call.empty()) host_.DropStation(ch);
  }
  chans_.clear();
  host_mode = false;
  request_.Reset();
  line_.clear();
  // The call sign, free_buffers and the frame and poll counters survive the power cycle.
  users = channels;
  u_mode = 0;
  u_text.clear();
  host_.Log("power cycled: terminal mode");
}

void Firmware::NewHostLink() {
  request_.Reset();
  line_.clear();
}

std::string Firmware::CallOf(int ch) const {
  auto it = chans_.find(ch);
  return it == chans_.end() ? std::string() : it->second.call;
}

std::string Firmware::Status() const {
  std::string s = std::string(host_mode ? "host mode" : "terminal mode") + ", call " + callsign + ", " +
                  std::to_string(users) + " of " + std::to_string(channels) + " channels, " +
                  std::to_string(frames) + " frames, " + std::to_string(polls) + " polls";
  for (const auto& [ch, c] : chans_) {
    if (c.call.empty() && c.items.empty()) continue;
    s += "\n  channel " + std::to_string(ch) + ": " + (c.call.empty() ? "-" : c.call) + ", " +
         std::to_string(c.items.size()) + " waiting";
  }
  return s;
}

}  // namespace vorn
