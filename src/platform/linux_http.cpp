// The HTTP server of the web view on libmicrohttpd, run from the one wait:
// the library's own sockets sit in an epoll set whose descriptor is one
// handle of the poller, and the library does its work only in Service
// (MHD_run, which never blocks).  No thread of its own.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/http.h"
#include "platform/linux.h"

namespace vorn {

// Scans the pairs in order and returns the value of the first one with this name, so for a
// repeated name such as "?n=1&n=2" it returns "1"; the fallback is returned only when no pair has
// the name.
std::string HttpRequest::Arg(const std::string& name, const std::string& fallback) const {
  for (const auto& [k, v] : args)
    if (k == name) return v;
  return fallback;
}

// A name given without a value still counts, because TakeArg stores it with an empty value.
bool HttpRequest::HasArg(const std::string& name) const {
  return std::any_of(args.begin(), args.end(), [&](const auto& a) { return a.first == name; });
}

namespace {

// A part of a long body asked for by the library: at most this many bytes.
constexpr std::size_t kBlockBytes = 16 * 1024;
// The library's pool per connection holds the request and the part being
// sent.
constexpr std::size_t kConnectionMemory = kHttpRequestMemory;

// A long body between the library's calls for its next part.
struct Stream {
  // Owns the body; it is freed along with the Stream in FreeStream once the library is done with
  // the response.
  std::unique_ptr<HttpBody> body;
  // The part most recently returned by body->Next; `at` counts how many of its bytes have already
  // been handed to the library.
  std::string pending;
  std::size_t at = 0;
  // Set once Next returns false; after that only what is left of `pending` is sent.
  bool ended = false;
};

// The position argument is ignored because parts are handed out strictly in order. For example,
// with a 40000-byte part and max 16384, the calls return 16384, 16384 and 7232 bytes, and only
// then does Next run again.
ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max) {
  auto* s = static_cast<Stream*>(cls);
  // A part that gives nothing (records that hold no entry) is followed by
  // the next one; each is bounded, and so is their number here.
  for (int tries = 0; s->at >= s->pending.size() && !s->ended && tries < 8; ++tries) {
    // Next fills an empty string, so the leftover bytes of the old part are cleared first.
    s->pending.clear();
    s->at = 0;
    s->ended = !s->body->Next(&s->pending);
  }
  if (s->at >= s->pending.size()) {
    // Nothing yet (a long run of records that hold no entry): the library
    // asks again in the next Service.
    return s->ended ? MHD_CONTENT_READER_END_OF_STREAM : 0;
  }
  const std::size_t n = std::min(max, s->pending.size() - s->at);
  std::memcpy(buf, s->pending.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

// Called by the library when it lets go of the response; this is the only place the Stream made in
// Queue is deleted.
void FreeStream(void* cls) { delete static_cast<Stream*>(cls); }

// What the server keeps of one request.
struct RequestState {
  // Created on the first OnRequest call for a request and deleted in OnCompleted; the library
  // carries it in con_cls in between.
  std::unique_ptr<HttpAnswer> held;  // an answer held back (delay_us)
};

// Returns an empty text when the library has no client address, or when that address is neither
// IPv4 nor IPv6.
std::string PeerAddress(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Returning MHD_YES keeps the library calling this for every argument.
MHD_Result TakeArg(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* args = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  if (key) args->emplace_back(key, value ? value : "");
  return MHD_YES;
}

class LinuxHttpServer : public HttpServer {
 public:
  ~LinuxHttpServer() override { Stop(); }

  // Calls Stop first, so starting again releases the earlier daemon and watch. The IPv6 flag is
  // chosen by whether the address contains a colon, which matches the numeric forms that
  // OpenListener accepts.
  bool Start(const std::string& address, int port, HttpHandler handler, std::string* error) override {
    Stop();
    const int fd = OpenListener(address, port, error);
    if (fd < 0) return false;
    const bool v6 = address.find(':') != std::string::npos;
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (v6 ? MHD_USE_IPv6 : 0);
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &LinuxHttpServer::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, kHttpConnections, MHD_OPTION_CONNECTION_TIMEOUT, kHttpIdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED,
        &LinuxHttpServer::OnCompleted, this, MHD_OPTION_END);
    // The daemon was never created, so the listening socket still belongs to this code and has to
    // be closed here.
    if (!daemon_) {
      close(fd);
      *error = "the HTTP server did not start";
      return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    if (!info || info->epoll_fd < 0) {
      // The daemon already owns the listening socket, so Stop releases both of them.
      Stop();
      *error = "the HTTP server has no epoll set";
      return false;
    }
    // Requests reach the handler only through MHD_run in Service, so setting the handler after the
    // daemon has started is still early enough.
    handler_ = std::move(handler);
    ready_ = true;  // the first Service looks at once
    // Turns the watch's events off until the next Service, so the poller does not report the same
    // set again before the library has done its work; Service turns IoIn back on.
    watch_ = Plat().poller->Watch(info->epoll_fd, IoIn, [this](unsigned) {
      // Only a note: the library works in Service, between passes.
      ready_ = true;
      Plat().poller->SetEvents(watch_, 0);
    });
    return true;
  }

  int Port() const override { return port_; }

  void Stop() override {
    // The watch is removed before the daemon stops, because the daemon's epoll descriptor goes
    // away with it.
    if (watch_ >= 0) Plat().poller->Unwatch(watch_);
    watch_ = -1;
    if (daemon_) {
      // The library stops only with no connection suspended.
      for (const Held& h : held_) MHD_resume_connection(h.connection);
      held_.clear();
      MHD_stop_daemon(daemon_);
      daemon_ = nullptr;
    }
    // The library closed the listening socket it was given.
    port_ = 0;
    ready_ = false;
  }

  // Connections whose delay has passed are resumed before MHD_run runs, so this same pass calls
  // OnRequest for them again; that call finds the held answer and queues it.
  void Service() override {
    if (!daemon_) return;
    const int64_t now = Plat().poller->NowUs();
    // `i` moves on only when nothing was erased, because erasing shifts the next entry into slot
    // i.
    for (std::size_t i = 0; i < held_.size();) {
      if (held_[i].due_us <= now) {
        MHD_resume_connection(held_[i].connection);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    // Cleared before MHD_run, so that a wake-up during the run is not lost.
    ready_ = false;
    MHD_run(daemon_);
    if (watch_ >= 0) Plat().poller->SetEvents(watch_, IoIn);
  }

  // Returns -1 when there is no deadline and now when the library is waiting to run. Otherwise it
  // returns the earlier of the library's timeout, capped at one hour, and the earliest held
  // answer. For example, a 5000 ms library timeout and an answer due in 2 s give now + 2,000,000
  // us.
  int64_t DueUs() const override {
    if (!daemon_) return -1;
    const int64_t now = Plat().poller->NowUs();
    if (ready_) return now;
    int64_t due = -1;
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (MHD_get_timeout(daemon_, &ms) == MHD_YES)
      due = now + static_cast<int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 3'600'000)) * 1000;
    for (const Held& h : held_)
      if (due < 0 || h.due_us < due) due = h.due_us;
    return due;
  }

 private:
  struct Held {
    MHD_Connection* connection;
    int64_t due_us;
  };

  // Binds the socket itself and passes it to the library, then reads back the bound port, so a
  // port of 0 gives the port the kernel picked. Returns -1 with `error` set on failure.
  int OpenListener(const std::string& address, int port, std::string* error) {
    std::string host = address;
    // An address in brackets is stripped to the bare IPv6 text; "[]" becomes empty and is rejected
    // as not numeric.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      len = sizeof *v6;
    } else {
      *error = "not a numeric address: " + address;
      return -1;
    }
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = std::strerror(errno);
      return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 64) != 0) {
      *error = std::strerror(errno);
      close(fd);
      return -1;
    }
    sockaddr_storage got{};
    socklen_t got_len = sizeof got;
    getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_len);
    port_ = ntohs(got.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&got)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
    return fd;
  }

  // The library calls this once per request before it is suspended, and once more after the
  // request is resumed; con_cls keeps the RequestState between those calls.
  static MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                              const char*, size_t* upload_size, void** con_cls) {
    auto* self = static_cast<LinuxHttpServer*>(cls);
    auto* state = static_cast<RequestState*>(*con_cls);
    if (!state) {
      state = new RequestState;
      *con_cls = state;
    }
    if (state->held) return Queue(c, *state->held);
    HttpRequest req;
    req.method = method ? method : "";
    req.path = url ? url : "";
    req.peer = PeerAddress(c);
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, TakeArg, &req.args);
    char* password = nullptr;
    // A non-null user means the request carried basic credentials; the password buffer is wiped
    // before it is freed.
    if (char* user = MHD_basic_auth_get_username_password(c, &password)) {
      req.has_login = true;
      req.user = user;
      req.password = password ? password : "";
      MHD_free(user);
    }
    if (password) {
      std::memset(password, 0, std::strlen(password));
      MHD_free(password);
    }
    HttpAnswer answer;
    // A request that sends a body is answered with 405 without the handler seeing it.
    if (*upload_size != 0) {
      // A body the view never reads: it is read-only.
      answer.status = 405;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = "Method not allowed: the web view is read-only.\n";
      answer.headers.emplace_back("Allow", "GET, HEAD");
    } else {
      answer = self->handler_(req);
    }
    // The answer is kept and the connection is suspended, so it makes no progress until Service
    // resumes it at `due`. delay_us is cleared so that the held copy carries no delay.
    if (answer.delay_us > 0) {
      const int64_t due = Plat().poller->NowUs() + answer.delay_us;
      answer.delay_us = 0;
      state->held = std::make_unique<HttpAnswer>(std::move(answer));
      MHD_suspend_connection(c);
      self->held_.push_back({c, due});
      return MHD_YES;
    }
    return Queue(c, answer);
  }

  // Streams are sent through the callback with their size unknown. Bodies are copied into the
  // response, so `a` may go away afterwards. A non-empty login_realm sends the library's
  // basic-auth failure response, and `status` is not used in that case.
  static MHD_Result Queue(MHD_Connection* c, HttpAnswer& a) {
    MHD_Response* r = nullptr;
    if (a.stream) {
      r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kBlockBytes, ReadStream,
                                            new Stream{std::move(a.stream), {}, 0, false}, FreeStream);
    } else {
      r = MHD_create_response_from_buffer(a.body.size(), a.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", a.content_type.c_str());
    for (const auto& [name, value] : a.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
    const MHD_Result ret = a.login_realm.empty()
                               ? MHD_queue_response(c, static_cast<unsigned>(a.status), r)
                               : MHD_queue_basic_auth_fail_response(c, a.login_realm.c_str(), r);
    // Queuing keeps the response alive in the library, so this handle can be released at once.
    MHD_destroy_response(r);
    return ret;
  }

  // Removes any held entry for this connection, so Service never resumes a connection that has
  // finished.
  static void OnCompleted(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode) {
    auto* self = static_cast<LinuxHttpServer*>(cls);
    delete static_cast<RequestState*>(*con_cls);
    *con_cls = nullptr;
    std::erase_if(self->held_, [c](const Held& h) { return h.connection == c; });
  }

  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  int watch_ = -1;
  bool ready_ = false;
  HttpHandler handler_;
  std::vector<Held> held_;
};

}  // namespace

std::unique_ptr<HttpServer> MakeLinuxHttpServer() { return std::make_unique<LinuxHttpServer>(); }

}  // namespace vorn
