/*
 * Drives a test station as an AGW client over a loopback TCP socket. Open connects, sends 'R', 'G'
 * and 'X' frames and waits for all three answers; after that the link calls write frames and then
 * wait. Every wait goes through Await, which checks its condition and calls Pump to read. Pump
 * feeds the bytes to the decoder, and Got updates the link state (connected_, peer_, received_,
 * links_down_) or keeps 'R', 'G', 'X' and 'Y' answers in frames_ for the waits that look for them.
 * Write and Got both log each frame to the transcript through Note; once closed_ is set, Pump
 * reads nothing and Await stops at its next check.
 */
#include "support/agw_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vorn::radio {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Makes bytes readable in a transcript line: CR becomes \r, printable ASCII stays as it is, and
// any other byte becomes \x with two hex digits, so a byte 0x0a shows as \x0a.
std::string Printable(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == '\r') {
      r += "\\r";
    } else if (c >= 32 && c < 127) {
      r.push_back(static_cast<char>(c));
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      r += b;
    }
  }
  return r;
}

}  // namespace

AgwStation::AgwStation(int agw_port, std::string call, std::string name)
    : port_(agw_port), call_(std::move(call)), name_(std::move(name)), t0_ms_(NowMs()) {}

AgwStation::~AgwStation() {
  if (fd_ >= 0) ::close(fd_);
}

double AgwStation::Seconds() const { return static_cast<double>(NowMs() - t0_ms_) / 1000.0; }

void AgwStation::Note(const char* dir, const AgwFrame& f) {
  char head[160];
  std::snprintf(head, sizeof head, "%8.3f %s %s '%c' port=%d from=%s to=%s", Seconds(), name_.c_str(), dir,
                f.kind, f.port, f.call_from.c_str(), f.call_to.c_str());
  transcript_ += head;
  // Only the first 300 bytes of data are shown, so one frame's line stays bounded.
  if (!f.data.empty()) transcript_ += " data=" + Printable(f.data.substr(0, 300));
  transcript_ += "\n";
}

std::string AgwStation::Transcript() const { return transcript_; }

void AgwStation::Write(const AgwFrame& f) {
  // The frame is logged before sending, so the transcript shows it even when the send fails.
  Note("->", f);
  const std::string bytes = EncodeAgw(f);
  std::size_t done = 0;
  // Gives up after 5 s of a full socket; a send error other than EINTR or EAGAIN marks the station
  // closed instead.
  const int64_t end = NowMs() + 5000;
  while (fd_ >= 0 && done < bytes.size() && NowMs() < end) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The socket is non-blocking (Open sets O_NONBLOCK), so a full buffer waits up to 100 ms for
      // room rather than spinning.
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      closed_ = true;
      return;
    }
  }
}

// Retries the TCP connect every 100 ms while the modem may still be starting; the same deadline
// then also covers the three answers.
bool AgwStation::Open(int ms) {
  const int64_t end = NowMs() + ms;
  while (fd_ < 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      fd_ = fd;
      break;
    }
    ::close(fd);
    if (NowMs() > end) {
      transcript_ += name_ + ": cannot connect to the modem's AGW port " + std::to_string(port_) + "\n";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto answered = [this](char kind) {
    for (std::size_t i = 0; i < frames_.size(); ++i)
      if (frames_[i].kind == kind) return true;
    return false;
  };
  Write({0, 'R', 0, "", "", ""});
  Write({0, 'G', 0, "", "", ""});
  Write({0, 'X', 0, call_, "", ""});
  // What is left of the deadline, never negative; with 0, Await still checks the answers once.
  const int left = static_cast<int>(std::max<int64_t>(0, end - NowMs()));
  if (!Await([&] { return answered('R') && answered('G') && answered('X'); }, left)) return false;
  // The 'X' answer must carry the single byte 1, anything else is a refusal; frames_ is cleared
  // only on success.
  for (const AgwFrame& f : frames_)
    if (f.kind == 'X' && !(f.data.size() == 1 && f.data[0] == 1)) {
      transcript_ += name_ + ": the modem refused the call " + call_ + "\n";
      return false;
    }
  frames_.clear();
  return true;
}

void AgwStation::StartConnect(const std::string& to) {
  peer_ = to;
  Write({0, 'C', 0, call_, to, ""});
}

bool AgwStation::Connect(const std::string& to, int ms, const Meanwhile& meanwhile) {
  // Counts the link-down reports first, so a 'd' for this attempt ends the wait early with false
  // instead of running the full `ms`.
  const int downs = links_down_;
  StartConnect(to);
  return Await([&] { return connected_ || links_down_ != downs; }, ms, meanwhile) && connected_;
}

std::string AgwStation::WaitConnect(int ms, const Meanwhile& meanwhile) {
  return Await([&] { return connected_; }, ms, meanwhile) ? peer_ : std::string();
}

void AgwStation::Send(const std::string& text) {
  // Frames of 256 bytes, the last shorter: 600 bytes go out as 256, 256 and 88; empty text sends
  // nothing.
  for (std::size_t at = 0; at < text.size(); at += 256)
    Write({0, 'D', kAgwPidText, call_, peer_, text.substr(at, 256)});
}

bool AgwStation::WaitFor(const std::string& text, int ms, const Meanwhile& meanwhile) {
  return Await(
      [&] {
        // Searching from cursor_ consumes each match, so waiting twice for the same text needs it
        // twice in the stream.
        std::size_t at = received_.find(text, cursor_);
        if (at == std::string::npos) return false;
        cursor_ = at + text.size();
        return true;
      },
      ms, meanwhile);
}

bool AgwStation::Disconnect(int ms, const Meanwhile& meanwhile) {
  // Without a link nothing is sent and the call succeeds at once.
  if (!connected_) return true;
  Write({0, 'd', 0, call_, peer_, ""});
  return WaitDisconnected(ms, meanwhile);
}

bool AgwStation::WaitDisconnected(int ms, const Meanwhile& meanwhile) {
  return Await([&] { return !connected_; }, ms, meanwhile);
}

long AgwStation::Queued(int ms) {
  // Takes the first 'Y' answer and erases it, so a later query cannot read it again; n stays -1
  // when none came in time.
  Write({0, 'Y', 0, call_, peer_, ""});
  long n = -1;
  Await(
      [&] {
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
          if (it->kind != 'Y') continue;
          n = AgwNumber(it->data);
          frames_.erase(it);
          return true;
        }
        return false;
      },
      ms);
  return n;
}

// With `meanwhile`, each pass reads without blocking and then runs it, so the caller's loop sets
// the pace; without it, poll blocks at most 50 ms per pass. `done` is checked once more after the
// deadline or a close, so a condition met by the last read still counts.
bool AgwStation::Await(const std::function<bool()>& done, int ms, const Meanwhile& meanwhile) {
  const int64_t end = NowMs() + ms;
  for (;;) {
    if (done()) return true;
    const int64_t left = end - NowMs();
    if (left <= 0 || closed_) return done();
    if (meanwhile) {
      Pump(0);
      meanwhile();
    } else {
      Pump(static_cast<int>(std::min<int64_t>(left, 50)));
    }
  }
}

void AgwStation::Pump(int ms) {
  if (fd_ < 0 || closed_) return;
  pollfd p{fd_, POLLIN, 0};
  // With nothing readable within `ms` it returns; otherwise the loop drains the socket until
  // EAGAIN.
  if (::poll(&p, 1, ms) <= 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      // Feeding stops at the first decoder error, and the rest of the chunk is dropped.
      for (ssize_t i = 0; i < n && !closed_; ++i) {
        switch (decoder_.Feed(static_cast<uint8_t>(buf[i]))) {
          case AgwDecoder::Frame:
            Got(decoder_.frame());
            break;
          case AgwDecoder::Error:
            transcript_ += name_ + ": garbage from the modem: " + decoder_.error() + "\n";
            closed_ = true;
            break;
          case AgwDecoder::More:
            break;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A zero read means the modem closed, and any error but EAGAIN or EWOULDBLOCK counts the same;
    // EAGAIN just ends this pass.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      transcript_ += name_ + ": the modem closed the connection\n";
      closed_ = true;
    }
    return;
  }
}

void AgwStation::Got(const AgwFrame& f) {
  Note("<-", f);
  switch (f.kind) {
    case 'C':
      connected_ = true;
      // The modem reports outgoing and incoming links alike, so the peer is whichever call is not
      // this station's.
      peer_ = f.call_from == call_ ? f.call_to : f.call_from;
      break;
    case 'D':
      received_ += f.data;
      break;
    case 'd':
      connected_ = false;
      // Counted so that Connect can tell a link-down report that arrived during its own wait.
      ++links_down_;
      break;
    case 'R':
    case 'G':
    case 'X':
    case 'Y':
      frames_.push_back(f);
      break;
    default:
      break;
  }
}

}  // namespace vorn::radio
