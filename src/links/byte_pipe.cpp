/*
 * Connects a byte pipe either over TCP, driven by the platform poller, or to a serial port that is
 * read directly on each Poll. A TcpPipe opens in the Opening state, with its handle watched for
 * writability. The first event only sets connect_done_ and drops the watch. The next Poll asks the
 * network service whether the connect worked, then switches to Open, watches for input and flushes
 * queued output. From then on OnIo fills input_ and drains output_, Watching keeps the watched
 * events in step with both queues, and Poll hands input_ out.
 */
#include "links/byte_pipe.h"

#include <algorithm>

#include "platform/platform.h"

namespace vorn {

// ------------------------------------------------------------------ TCP

std::string TcpPipe::Where() const { return host_ + ":" + std::to_string(port_); }

bool TcpPipe::Open(std::string* error) {
  // Closing first lets Open be called again: the old handle, watch and queued bytes are dropped.
  Close();
  handle_ = Plat().network->Connect(host_, port_, error);
  if (handle_ < 0) return false;
  state_ = State::Opening;
  // Any event while Opening counts as the connect finishing, whether it worked or failed; Poll
  // tells which.
  watch_ = Plat().poller->Watch(handle_, IoOut, [this](unsigned ready) { OnIo(ready); });
  return true;
}

void TcpPipe::Close() {
  if (watch_ >= 0) Plat().poller->Unwatch(watch_);
  if (handle_ >= 0) Plat().network->Close(handle_);
  watch_ = handle_ = -1;
  input_.clear();
  output_.clear();
  connect_done_ = closed_ = false;
  state_ = State::Closed;
}

// Inside the wait: bytes only.
void TcpPipe::OnIo(unsigned ready) {
  Poller& poller = *Plat().poller;
  Network& net = *Plat().network;
  if (state_ == State::Opening) {
    // Made or failed: Poll asks which.  Not watched until then.
    connect_done_ = true;
    poller.Unwatch(watch_);
    watch_ = -1;
    return;
  }
  if (ready & (IoIn | IoClosed)) {
    char buf[4096];
    // Each read is capped to the room left: with 63000 bytes held, it asks for min(4096, 65536 -
    // 63000) = 2536.
    while (!closed_ && input_.size() < kPipeMaxInput) {
      long n = net.Read(handle_, buf, std::min(sizeof buf, kPipeMaxInput - input_.size()));
      if (n > 0) {
        input_.append(buf, static_cast<std::size_t>(n));
      } else if (n == -1) {
        break;
      } else {
        closed_ = true;
      }
    }
  }
  // One write per event; what the socket does not take stays queued, and Watching keeps IoOut set
  // for it.
  if ((ready & IoOut) && !closed_ && !output_.empty()) {
    long n = net.Write(handle_, output_.data(), output_.size());
    if (n < 0) {
      closed_ = true;
    } else {
      output_.erase(0, static_cast<std::size_t>(n));
    }
  }
  if (closed_) {
    poller.Unwatch(watch_);
    watch_ = -1;
    return;
  }
  Watching();
}

void TcpPipe::Watching() {
  // IoIn is asked for only while input_ has room, so reading pauses when it is full; IoOut only
  // while output_ holds bytes.
  if (watch_ >= 0)
    Plat().poller->SetEvents(watch_,
                             (input_.size() < kPipeMaxInput ? IoIn : 0u) | (output_.empty() ? 0u : IoOut));
}

void TcpPipe::Flush() {
  // Before the connection is made, writes only queue; Poll flushes them once it turns Open.
  if (handle_ < 0 || closed_ || state_ != State::Open) return;
  if (!output_.empty()) {
    long n = Plat().network->Write(handle_, output_.data(), output_.size());
    if (n < 0) {
      closed_ = true;
      return;
    }
    output_.erase(0, static_cast<std::size_t>(n));
  }
  Watching();
}

BytePipe::State TcpPipe::Poll(std::string* in, std::size_t max, std::string* error) {
  if (state_ == State::Opening) {
    if (!connect_done_) return state_;
    if (!Plat().network->Connected(handle_, error)) {
      Close();
      return State::Closed;
    }
    state_ = State::Open;
    // A new watch, since OnIo dropped the one used while opening.
    watch_ = Plat().poller->Watch(handle_, IoIn, [this](unsigned ready) { OnIo(ready); });
    Flush();
  }
  if (state_ != State::Open) return state_;
  const std::size_t n = std::min(max, input_.size());
  in->append(input_, 0, n);
  input_.erase(0, n);
  // Taking input may free room in a full queue, so IoIn is switched back on.
  if (n > 0) Watching();
  // A close is reported only after every byte that came before it has been handed out.
  if (closed_ && input_.empty()) {
    if (error) *error = "closed the connection";
    Close();
    return State::Closed;
  }
  return state_;
}

bool TcpPipe::Write(std::string_view bytes, std::string* error) {
  if (state_ == State::Closed || closed_) return true;
  output_.append(bytes);
  Flush();
  // The limit counts only what Flush left queued; the bytes stay queued even when false is
  // returned.
  if (output_.size() > kPipeMaxOutput) {
    if (error) *error = "takes nothing more";
    return false;
  }
  return true;
}

bool TcpPipe::Due() const {
  return (state_ == State::Opening && connect_done_) || !input_.empty() || closed_;
}

// ------------------------------------------------------------------ serial

std::string SerialPipe::Where() const {
  return "serial port " + std::to_string(port_ + 1) + " at " + std::to_string(baud_) + " baud";
}

bool SerialPipe::Open(std::string* error) {
  if (!Plat().serial->Present(port_)) {
    if (error) *error = "the device does not open";
    return false;
  }
  open_ = true;
  return true;
}

BytePipe::State SerialPipe::Poll(std::string* in, std::size_t max, std::string* /*error*/) {
  if (!open_) return State::Closed;
  SerialPorts& serial = *Plat().serial;
  std::size_t n = 0;
  // Status with a wait of 0 does not block, so Poll takes only what the port already holds.
  while (n < max && serial.Status(port_, 0)) {
    in->push_back(static_cast<char>(serial.Receive(port_)));
    ++n;
  }
  return State::Open;
}

bool SerialPipe::Write(std::string_view bytes, std::string* /*error*/) {
  if (!open_) return true;
  SerialPorts& serial = *Plat().serial;
  for (char c : bytes) serial.Send(port_, static_cast<uint8_t>(c));
  return true;
}

}  // namespace vorn
