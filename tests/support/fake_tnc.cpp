#include "support/fake_tnc.h"

#include <cctype>
#include <cstdlib>

namespace vorn {

namespace {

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

std::string Trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

FakeTnc::FakeTnc(int n) : channels(n), users(n) {}

void FakeTnc::AttachSerial(FakeSerial& serial, int port) {
  auto previous = serial.responder;
  serial.responder = [this, &serial, port, previous](int p, uint8_t byte) {
    if (p != port) {
      if (previous) previous(p, byte);
      return;
    }
    std::string out;
    Feed(byte, out);
    for (char c : out) serial.rx[p].push_back(static_cast<uint8_t>(c));
  };
}

void FakeTnc::AttachStreams(FakeStreams& streams, uint8_t vector) {
  auto previous = streams.responder;
  streams.responder = [this, &streams, vector, previous](uint8_t v, uint8_t byte) {
    if (v != vector) {
      if (previous) previous(v, byte);
      return;
    }
    std::string out;
    Feed(byte, out);
    for (char c : out) streams.rx[v].push_back(static_cast<uint8_t>(c));
  };
}

std::string FakeTnc::Answer(int channel, uint8_t code, std::string_view text) {
  std::string a;
  a.push_back(static_cast<char>(channel));
  a.push_back(static_cast<char>(code));
  if (code == 0) return a;
  if (code <= 5) {
    a.append(text);
    a.push_back('\0');
    return a;
  }
  std::string_view data = text.empty() ? std::string_view(" ") : text.substr(0, 256);
  a.push_back(static_cast<char>(data.size() - 1));
  a.append(data);
  return a;
}

void FakeTnc::Feed(uint8_t byte, std::string& out) {
  if (spy) spy(byte);
  if (dead) return;
  if (!host_mode) {
    terminal_input.push_back(static_cast<char>(byte));
    if (byte != 13) {
      line_.push_back(static_cast<char>(byte));
      return;
    }
    std::size_t esc = line_.find('\x1b');
    if (esc != std::string::npos && line_.find("JHOST1", esc) != std::string::npos) host_mode = true;
    line_.clear();
    return;
  }
  switch (stage_) {
    case 0:
      cur_ = Frame{byte, 0, {}};
      stage_ = 1;
      return;
    case 1:
      cur_.kind = byte;
      stage_ = 2;
      return;
    case 2:
      need_ = byte + 1;
      stage_ = 3;
      return;
    default:
      cur_.data.push_back(static_cast<char>(byte));
      if (--need_ > 0) return;
      stage_ = 0;
      frames.push_back(cur_);
      HandleFrame(cur_, out);
      return;
  }
}

void FakeTnc::HandleFrame(const Frame& f, std::string& out) {
  if (f.kind == 1) {
    commands[f.channel].push_back(f.data);
  } else {
    packets[f.channel].push_back(f.data);
    info[f.channel] += f.data;
  }
  // A busy TNC refuses the frame before doing anything with it.
  if (busy > 0 && silent == 0 && raw_answers.empty()) {
    --busy;
    out += Answer(f.channel, 2, "TNC BUSY");
    return;
  }
  std::string answer;
  if (f.kind == 1) {
    answer = Command(f.channel, f.data);
  } else if (f.channel > channels) {
    answer = Answer(f.channel, 2, "INVALID CHANNEL NUMBER");
  } else if (f.channel == 0 || Connected(f.channel) || At(f.channel).closing) {
    answer = Answer(f.channel, 0);
  } else {
    answer = Answer(f.channel, 2, "CHANNEL NOT CONNECTED");
  }
  // A lost or garbled answer: the TNC did the work all the same.
  if (silent > 0) {
    --silent;
    return;
  }
  if (!raw_answers.empty()) {
    out += raw_answers.front();
    raw_answers.pop_front();
    return;
  }
  out += answer;
}

std::string FakeTnc::Command(int ch, const std::string& raw) {
  if (raw.empty()) return Answer(ch, 2, "INVALID COMMAND");
  std::string upper = raw;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char letter = upper[0];
  if (ch > channels) return Answer(ch, 2, "INVALID CHANNEL NUMBER");
  Chan& c = At(ch);

  if (upper == "JHOST0") {
    host_mode = false;
    return Answer(ch, 0);
  }
  if (upper.rfind("@B", 0) == 0) return Answer(ch, 1, free_buffers);
  if (letter == 'G') {
    if (c.items.empty()) return Answer(ch, 0);
    Item item = c.items.front();
    c.items.pop_front();
    if (item.code == 3 && item.text.find("DISCONNECTED") != std::string::npos) c.closing = false;
    return Answer(ch, item.code, item.text);
  }
  std::string arg = Trimmed(raw.substr(1));
  if (letter == 'L') {
    int status = 0, data = 0;
    for (const Item& i : c.items) (i.code == 3 ? status : data)++;
    if (ch == 0) return Answer(ch, 1, std::to_string(status) + " " + std::to_string(data));
    return Answer(ch, 1,
                  std::to_string(status) + " " + std::to_string(data) + " 0 0 0 " +
                      (c.call.empty() ? "0" : "4"));
  }
  if (letter == 'C') {
    if (!arg.empty()) return Answer(ch, c.call.empty() ? 0 : 1, c.call.empty() ? "" : "CHANNEL ALREADY CONNECTED");
    if (c.call.empty()) return Answer(ch, 1, "CHANNEL NOT CONNECTED");
    return Answer(ch, 1, c.call);
  }
  if (letter == 'D') {
    if (c.call.empty()) return Answer(ch, 2, "CHANNEL NOT CONNECTED");
    c.items.push_back({3, LinkText(ch, "DISCONNECTED fm", c.call)});
    c.call.clear();
    c.closing = true;
    return Answer(ch, 0);
  }
  if (letter == 'I') {
    if (arg.empty()) return Answer(ch, 1, callsign);
    callsign = arg;
    return Answer(ch, 0);
  }
  if (letter == 'Y') {
    if (arg.empty()) return Answer(ch, 1, std::to_string(users));
    int n = std::atoi(arg.c_str());
    if (n < 0 || n > channels) return Answer(ch, 2, "INVALID VALUE: " + arg);
    users = n;
    return Answer(ch, 0);
  }
  if (letter == 'U') {
    if (arg.empty()) return Answer(ch, 1, std::to_string(u_mode) + " " + u_text);
    // "U1 text": the mode digit, then the text after one blank.
    u_mode = raw[1] - '0';
    u_text = raw.size() > 3 ? raw.substr(3) : std::string();
    return Answer(ch, 0);
  }
  if (std::isalpha(static_cast<unsigned char>(letter)) || letter == '@') return Answer(ch, 0);
  return Answer(ch, 2, "INVALID COMMAND");
}

void FakeTnc::Connect(int ch, const std::string& call, bool announce) {
  Chan& c = At(ch);
  c.call = call;
  c.closing = false;
  if (announce) c.items.push_back({3, LinkText(ch, "CONNECTED to", call)});
}

void FakeTnc::Disconnect(int ch) {
  Chan& c = At(ch);
  if (c.call.empty()) return;
  c.items.push_back({3, LinkText(ch, "DISCONNECTED fm", c.call)});
  c.call.clear();
}

void FakeTnc::UserSends(int ch, std::string_view data) { At(ch).items.push_back({7, std::string(data)}); }

void FakeTnc::Queue(int ch, uint8_t code, std::string_view text) {
  At(ch).items.push_back({code, std::string(text)});
}

bool FakeTnc::Connected(int ch) const {
  auto it = chans_.find(ch);
  return it != chans_.end() && !it->second.call.empty();
}

std::size_t FakeTnc::Pending(int ch) const {
  auto it = chans_.find(ch);
  return it == chans_.end() ? 0 : it->second.items.size();
}

int FakeTnc::CountCommand(std::string_view cmd) const {
  int n = 0;
  for (const Frame& f : frames)
    if (f.kind == 1 && f.data == cmd) ++n;
  return n;
}

std::vector<std::string> FakeTnc::CommandsBut(int ch, std::string_view skip) const {
  std::vector<std::string> r;
  auto it = commands.find(ch);
  if (it == commands.end()) return r;
  for (const std::string& c : it->second)
    if (c != skip) r.push_back(c);
  return r;
}

}  // namespace vorn
