/*
 * Plugs the firmware into the fake platform's byte responders and keeps a record of what the host
 * sent. A byte for an attached port or vector goes through Feed, which points out_ at a local
 * buffer for the length of the firmware's FromHost call. Any answer ToHost produces then lands in
 * that buffer and is pushed onto the port's or vector's receive queue. Received sorts each
 * finished frame into frames, and into commands when its kind is 1, or packets and info otherwise.
 */
#include "support/fake_tnc.h"

namespace vorn {

FakeTnc::FakeTnc(int n) : fw_(*this, n, "VORN-1") {
  fw_.host_mode = true;
  fw_.filter = &bad_;
}

void FakeTnc::AttachSerial(FakeSerial& serial, int port) {
  auto previous = serial.responder;
  // Bytes for other ports go to the responder installed before, so several fakes chain on one
  // FakeSerial; the lambda holds the serial by reference.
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

void FakeTnc::Feed(uint8_t byte, std::string& out) {
  if (spy) spy(byte);
  if (dead) return;
  if (!fw_.host_mode) terminal_input.push_back(static_cast<char>(byte));
  // out_ is set only during FromHost, so ToHost drops any bytes produced outside Feed.
  out_ = &out;
  fw_.FromHost(byte);
  out_ = nullptr;
}

void FakeTnc::ToHost(std::string_view bytes) {
  if (out_) out_->append(bytes);
}

void FakeTnc::Received(int channel, int kind, std::string_view data) {
  frames.push_back(Frame{channel, kind, std::string(data)});
  if (kind == 1) {
    commands[channel].emplace_back(data);
  } else {
    packets[channel].emplace_back(data);
    info[channel] += data;
  }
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
