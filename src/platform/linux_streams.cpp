// Byte-stream drivers on stream sockets.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux_devices.h"

namespace vorn {
namespace {

// Each stream's attempts are paced by this gap after a try. Close keeps the last try time, so a
// dropped connection is also redialled no sooner than this.
constexpr int64_t kRetryUs = 1000000;       // a new connection at most once a second
constexpr int64_t kSendWaitUs = 100000;     // a full socket buffer may hold a byte this long
// If a connect that is under way has not finished within this time, Send returns false and the
// byte is not sent.
constexpr int64_t kConnectWaitUs = 100000;  // a send waits this long for a connect under way

// "host:port" when the text after the last colon is a port number and the
// text holds no "/"; otherwise a Unix socket path.
bool SplitHostPort(const std::string& ep, std::string* host, std::string* port) {
  if (ep.find('/') != std::string::npos) return false;
  auto colon = ep.rfind(':');
  if (colon == std::string::npos || colon + 1 == ep.size()) return false;
  for (std::size_t i = colon + 1; i < ep.size(); ++i)
    if (ep[i] < '0' || ep[i] > '9') return false;
  *host = ep.substr(0, colon);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  if (host->empty()) *host = "127.0.0.1";
  *port = ep.substr(colon + 1);
  return true;
}

}  // namespace

LinuxByteStreams::~LinuxByteStreams() {
  for (auto& [v, s] : streams_)
    if (s.fd >= 0) ::close(s.fd);
}

// Makes the entry if it does not exist, drops the old connection and any buffered bytes, and
// clears tried so the new endpoint is dialled at once. An empty endpoint leaves the stream Idle.
void LinuxByteStreams::SetEndpoint(uint8_t vector, const std::string& endpoint) {
  Stream& s = streams_[vector];
  Close(s);
  s.endpoint = endpoint;
  s.tried = false;
  s.rx.clear();
  s.rx_pos = 0;
  StartConnect(s);
}

// Uses find, so a query never creates an entry. A stream that is still Connecting counts as not
// connected.
bool LinuxByteStreams::Connected(uint8_t vector) {
  auto it = streams_.find(vector);
  return it != streams_.end() && it->second.state == State::Connected;
}

// The endpoint and the try time are kept, so the next StartConnect that Ready calls still honours
// kRetryUs.
void LinuxByteStreams::Close(Stream& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.state = State::Idle;
}

// Makes one non-blocking attempt. If resolving, socket or connect fails, the stream stays Idle
// with fd -1, and the attempt still counts toward the pacing.
void LinuxByteStreams::StartConnect(Stream& s) {
  if (s.endpoint.empty()) return;
  int64_t now = MonotonicUs();
  if (s.tried && now - s.last_try_us < kRetryUs) return;
  s.tried = true;
  s.last_try_us = now;

  sockaddr_storage addr{};
  socklen_t len = 0;
  int family;
  std::string host, port;
  if (SplitHostPort(s.endpoint, &host, &port)) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return;
    // Only the first address that getaddrinfo returns is used.
    std::memcpy(&addr, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
    family = res->ai_family;
    ::freeaddrinfo(res);
  } else {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zero-filled un supplies; a path
    // as long as sun_path is refused.
    if (s.endpoint.size() >= sizeof un.sun_path) return;
    std::memcpy(un.sun_path, s.endpoint.data(), s.endpoint.size());
    std::memcpy(&addr, &un, sizeof un);
    len = static_cast<socklen_t>(sizeof un);
    family = AF_UNIX;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (family != AF_UNIX) {
    int one = 1;  // one byte per call: never hold it back
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    s.fd = fd;
    s.state = State::Connected;
  } else if (errno == EINPROGRESS || errno == EAGAIN) {
    s.fd = fd;
    s.state = State::Connecting;
  } else {
    ::close(fd);
  }
}

// Moves a stream toward Connected. An Idle stream starts a connect, subject to pacing. A
// Connecting stream waits up to wait_us for writability and then checks the result. A timeout or
// wake leaves it Connecting. Returns true only when the stream is Connected.
bool LinuxByteStreams::Ready(Stream& s, int64_t wait_us) {
  if (s.state == State::Idle) StartConnect(s);
  if (s.state == State::Connecting) {
    short rev = 0;
    WaitResult r = WaitFd(s.fd, POLLOUT, wait_us, wake_, &rev);
    if (r != WaitResult::Ready && r != WaitResult::Error) return false;
    int err = 0;
    socklen_t elen = sizeof err;
    // Being writable does not prove success, since a refused connect also reports writable;
    // SO_ERROR tells the two apart, and a failure closes the stream.
    if (r == WaitResult::Error || ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) {
      Close(s);
      return false;
    }
    s.state = State::Connected;
  }
  return s.state == State::Connected;
}

bool LinuxByteStreams::TakeByte(Stream& s, uint8_t* byte) {
  if (s.rx_pos >= s.rx.size()) return false;
  *byte = static_cast<uint8_t>(s.rx[s.rx_pos++]);
  // Resetting rx once it is fully consumed keeps the buffer from growing across many reads.
  if (s.rx_pos == s.rx.size()) {
    s.rx.clear();
    s.rx_pos = 0;
  }
  return true;
}

// Takes a buffered byte first. Otherwise it connects if needed, waits up to wait_us for data and
// makes one recv of up to 4096 bytes. Through operator[], an unknown vector gets an entry with an
// empty endpoint, which never connects.
bool LinuxByteStreams::Receive(uint8_t vector, uint8_t* byte, int wait_us) {
  Stream& s = streams_[vector];
  if (TakeByte(s, byte)) return true;
  int64_t deadline = MonotonicUs() + (wait_us > 0 ? wait_us : 0);
  auto left = [&] { return deadline - MonotonicUs(); };
  auto sleep_rest = [&] {
    WaitFd(-1, 0, left(), wake_);
    return false;
  };
  if (!Ready(s, left())) return sleep_rest();
  // Wait first, read after: a poll of a silent driver costs one system call.
  WaitResult r = WaitFd(s.fd, POLLIN, left(), wake_);
  // The wait has already used its time, or a wake asked to end it, so false is returned without
  // sleeping again.
  if (r == WaitResult::TimedOut || r == WaitResult::Woken) return false;
  char buf[4096];
  ssize_t n;
  do {
    n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    // Once kMaxBuffered unread bytes are waiting, newly received data is dropped.
    if (s.rx.size() - s.rx_pos < kMaxBuffered) s.rx.append(buf, static_cast<std::size_t>(n));
    return TakeByte(s, byte);
  }
  // A return of 0 is an orderly close by the peer. An EAGAIN after a ready poll keeps the
  // connection.
  if (n == 0 || errno != EAGAIN) Close(s);  // the peer went away; a new connection is tried later
  return sleep_rest();                      // never come back at once without a byte
}

// Send never starts a connect itself; an Idle stream returns false until SetEndpoint or Receive's
// Ready dials again. MSG_NOSIGNAL makes a closed peer give EPIPE instead of SIGPIPE. An EAGAIN
// waits for room once; every other failure closes the stream.
bool LinuxByteStreams::Send(uint8_t vector, uint8_t byte) {
  Stream& s = streams_[vector];
  if (s.state == State::Idle || !Ready(s, kConnectWaitUs)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = ::send(s.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) {
      --attempt;
      continue;
    }
    if (n < 0 && errno == EAGAIN && attempt == 0) {
      if (WaitFdUnwoken(s.fd, POLLOUT, kSendWaitUs, wake_) == WaitResult::Ready) continue;
      return false;
    }
    Close(s);
    return false;
  }
  return false;
}

}  // namespace vorn
