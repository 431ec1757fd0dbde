// TCP connections for the network interfaces and the web view: sockets
// without blocking, watched with the poller.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux.h"
#include "platform/linux_devices.h"

namespace vorn {

namespace {

std::string ErrorText(int e) { return std::strerror(e); }

// A numeric address and a port as a socket address; false for a text that
// is not a numeric IPv4 or IPv6 address.
bool NumericAddress(const std::string& address, int port, sockaddr_storage* out, socklen_t* len) {
  // The port is not range-checked here; Listen checks it before calling this.
  std::memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v4;
    return true;
  }
  std::string a = address;
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (::inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v6;
    return true;
  }
  return false;
}

// Formats the peer as host:port, with IPv6 hosts in brackets, for example "[::1]:8080"; any other
// address family gives "?".
std::string PeerText(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

// Turns off coalescing of small writes so they go out at once; a failure here is ignored.
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// Closes every handle this object opened and has not yet closed.
LinuxNetwork::~LinuxNetwork() {
  for (int fd : open_)
    if (fd >= 0) ::close(fd);
}

// Returns a listening handle, or -1 with `error` set when it is given. A port of 0 lets the kernel
// choose, and LocalPort then reports the choice.
int LinuxNetwork::Listen(const std::string& address, int port, std::string* error) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (port < 0 || port > 65535) {
    if (error) *error = "port out of range";
    return -1;
  }
  if (!NumericAddress(address, port, &addr, &len)) {
    if (error) *error = "not a numeric address: " + address;
    return -1;
  }
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrorText(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
    if (error) *error = ErrorText(errno);
    ::close(fd);
    return -1;
  }
  // Recording the handle is what lets Close and the destructor close it.
  open_.insert(fd);
  return fd;
}

int LinuxNetwork::LocalPort(int handle) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

// Returns -1 both when no connection is waiting and on error, retrying only after an interrupted
// call. The new handle is non-blocking, like the listener.
int LinuxNetwork::Accept(int listener, std::string* peer) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  int fd;
  do {
    fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  NoDelay(fd);
  if (peer) *peer = PeerText(a);
  open_.insert(fd);
  return fd;
}

// Only the first address from the lookup is tried, and a host name lookup may block. Because the
// socket does not block, success usually means the connection is still in progress; the caller
// confirms it with Connected.
int LinuxNetwork::Connect(const std::string& host, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(h.c_str(), service.c_str(), &hints, &res);
  if (rc != 0 || res == nullptr) {
    if (error) *error = rc != 0 ? ::gai_strerror(rc) : "no address";
    return -1;
  }
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrorText(errno);
    ::freeaddrinfo(res);
    return -1;
  }
  NoDelay(fd);
  int r;
  do {
    r = ::connect(fd, res->ai_addr, res->ai_addrlen);
  } while (r != 0 && errno == EINTR);
  int e = errno;
  ::freeaddrinfo(res);
  // A connect still in progress is not treated as a failure.
  if (r != 0 && e != EINPROGRESS && e != EAGAIN) {
    if (error) *error = ErrorText(e);
    ::close(fd);
    return -1;
  }
  open_.insert(fd);
  return fd;
}

// When no error is pending but the socket has no peer, the failure is reported as a refused
// connection.
bool LinuxNetwork::Connected(int handle, std::string* error) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0) {
    sockaddr_storage a{};
    socklen_t alen = sizeof a;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&a), &alen) == 0) return true;
    err = errno == ENOTCONN ? ECONNREFUSED : errno;
  }
  if (error) *error = ErrorText(err);
  return false;
}

// Returns the byte count, 0 when the peer has closed, -1 when nothing can be read now, and -2 on
// any other error.
long LinuxNetwork::Read(int handle, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::recv(handle, buf, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return -2;
  }
}

// Returns 0 both for an empty write and when the socket is full. MSG_NOSIGNAL turns a closed peer
// into a -2 result instead of SIGPIPE.
long LinuxNetwork::Write(int handle, const void* buf, std::size_t n) {
  if (n == 0) return 0;
  for (;;) {
    ssize_t r = ::send(handle, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -2;
  }
}

void LinuxNetwork::Close(int handle) {
  if (handle < 0) return;
  // Only a handle this object still holds is closed, so closing twice cannot close a descriptor
  // number that has since been reused.
  if (open_.erase(handle)) ::close(handle);
}

std::unique_ptr<Network> MakeLinuxNetwork() { return std::make_unique<LinuxNetwork>(); }

}  // namespace vorn
