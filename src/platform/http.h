// An HTTP server driven by the one wait: the web view's seam to the
// machine.
//
// The server's sockets are handles of the poller; their callback only
// notes that the server has work.  Requests are read, answered and their
// answers sent in Service, which the main loop calls between its passes,
// so a page is made in the one thread, outside the wait, and never while a
// host-mode transaction runs.  A long answer (an export) is a body made in
// parts: the server asks for the next part when the socket has room, one
// part per connection and Service, so a slow browser costs the loop
// nothing while it reads.
//
// LIMITS (the Linux server's; see linux_http.cpp)
//   - a request line and its headers share kHttpRequestMemory bytes with
//     the part of the answer being sent (a request beyond that is refused);
//     a request with a body is refused;
//   - at most kHttpConnections connections at once (more wait in the
//     kernel's queue, then are refused);
//   - a connection silent for kHttpIdleSeconds is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

inline constexpr std::size_t kHttpRequestMemory = 64 * 1024;
inline constexpr unsigned kHttpConnections = 32;
inline constexpr unsigned kHttpIdleSeconds = 30;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // "/entries", without the query
  // The query's arguments, decoded (bytes as the browser sent them: UTF-8).
  std::vector<std::pair<std::string, std::string>> args;
  std::string peer;  // the client's address, without the port
  // Basic authentication, when the request carried it.
  bool has_login = false;
  std::string user, password;

  // The value of argument `name`; `fallback` when absent.
  std::string Arg(const std::string& name, const std::string& fallback = "") const;
  bool HasArg(const std::string& name) const;
};

// A body made in parts.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Appends the next part to *out (a bounded amount of work); false once
  // the body has ended (it may append a last part then).
  virtual bool Next(std::string* out) = 0;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // When set, the body is this stream instead (sent chunked).
  std::unique_ptr<HttpBody> stream;
  std::vector<std::pair<std::string, std::string>> headers;
  // 401 asking the browser for a login (Basic, with this realm).
  std::string login_realm;
  // The answer is held back this long (a wrong login) without holding the
  // loop: the connection waits, others are served.
  int64_t delay_us = 0;
};

using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // Serves on `address` (numeric IPv4 or IPv6) and `port` (0: any free
  // port).  False with *error when it cannot listen (a port that is taken).
  virtual bool Start(const std::string& address, int port, HttpHandler handler, std::string* error) = 0;
  // The port it listens on; 0 when stopped.
  virtual int Port() const = 0;
  // Closes every connection and the listener.
  virtual void Stop() = 0;
  // Answers what has come and sends what has room: between passes.
  virtual void Service() = 0;
  // The earliest time (Poller::NowUs) at which Service has work without a
  // handle becoming ready; -1 for none.
  virtual int64_t DueUs() const = 0;
};

}  // namespace vorn
