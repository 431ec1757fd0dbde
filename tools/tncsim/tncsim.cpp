// tncsim: a TNC with DED host-mode firmware on a pseudo-terminal, or the
// virtual host mode of a packet switch or an adapter driver on a socket.
//
// The server attaches the device that tncsim prints (SERIALPORT n <device>,
// ATTACH ... TYPE=DED PORT=n), or, with --switch or --adapter, the socket
// (SOFTINT vector <endpoint>, ATTACH ... TYPE=BPQ BPQVEC=vector or TYPE=DRSI
// DRSIVEC=vector).  The socket takes one host connection at a time; a new
// one replaces the old, and the frame being received is forgotten.  A switch
// starts in host mode (its host mode is virtual, always on); an adapter
// starts in terminal mode like a TNC after power-up.  Stations connect over a loopback TCP port:
// each connection is one station, its first line is its call sign, and then
// every line it sends is user data on its channel; every text the server
// sends to the channel reaches it, and a disconnect from the server closes
// its socket.  Commands on standard input or on the control port make the
// TNC misbehave for failure tests and drills (see kHelp).
//
// The firmware (the server's links/firmware.h) knows nothing of the transport: the host link
// is the pseudo-terminal's master side or the accepted socket, and every
// mode serves the same firmware, stations and misbehaviour.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "links/firmware.h"
#include "misbehaviour.h"

namespace {

const char* kUsage =
    "usage: tncsim [options]\n"
    "  --channels N   user channels of the TNC, 1..10 (default 10)\n"
    "  --call CALL    the TNC's own call sign (default Q0TNC)\n"
    "  --port P       loopback TCP port for stations (default: a free port)\n"
    "  --control P    loopback TCP port for commands (0: a free port; default none)\n"
    "  --link PATH    keep a symbolic link PATH pointing at the current device\n"
    "  --switch EP    be a packet switch's virtual host mode on a socket instead\n"
    "                 of a TNC on a pseudo-terminal (starts in host mode)\n"
    "  --adapter EP   be an adapter driver's host mode on a socket (starts in\n"
    "                 terminal mode); EP is [127.0.0.1:]PORT on loopback TCP\n"
    "                 (0: a free port) or the path of a Unix socket\n"
    "  --host-mode    start in host mode (default: terminal mode, as after power-up)\n"
    "  --late-entry MS  in host mode, answer the host-mode entry string MS ms late\n"
    "  --verbose      log what happens on standard error\n"
    "Prints \"tncsim: device PATH\" (or \"tncsim: switch EP\", \"tncsim: adapter EP\"),\n"
    "\"tncsim: stations 127.0.0.1:PORT\", and \"tncsim: control 127.0.0.1:PORT\"\n"
    "when asked for, then \"tncsim: ready\".\n";

const char* kHelp =
    "commands (standard input or the control port, one per line):\n"
    "  drop [N]       lose the next N bytes sent to the host (default 1)\n"
    "  dropin [N]     lose the next N bytes received from the host (default 1)\n"
    "  wrongchan [N]  answer the next N frames on another channel (default 1)\n"
    "  busy [N]       refuse the next N frames with \"TNC BUSY\" (default 1)\n"
    "  silent [N]     leave the next N frames unanswered (default 1)\n"
    "  mute           answer nothing until unmute (a TNC gone silent)\n"
    "  unmute         answer again\n"
    "  garbage [N]    answer the next frame with N random bytes (default 16)\n"
    "  badcode C      answer the next frame with response code C\n"
    "  lateentry MS   in host mode, answer the host-mode entry string MS ms late,\n"
    "                 taking nothing from the host meanwhile (a slow TNC or a\n"
    "                 slow link); 0 answers it at once again\n"
    "  monitor TEXT   a monitored frame: a header, then TEXT as its data\n"
    "  disconnect N   the station on channel N drops the link\n"
    "  reset          power cycle: terminal mode, every link dropped\n"
    "  unplug         the device vanishes, like an unplugged USB adapter (the\n"
    "                 socket: the driver is unloaded, the host's link closed)\n"
    "  replug         a new device appears (the --link path follows it; the\n"
    "                 socket listens again at the same place)\n"
    "  status         state and counters\n"
    "  help           this text\n"
    "  quit           end tncsim\n";

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int Listen(int port, int* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  SetNonBlocking(fd);
  return fd;
}

// How the host reaches the firmware.
enum class Link { Pty, Switch, Adapter };

struct Options {
  Link link_kind = Link::Pty;
  std::string endpoint;  // --switch / --adapter
  int channels = 10;
  std::string call = "Q0TNC";
  int port = 0;
  int control = -1;
  std::string link;
  bool host_mode = false;
  bool verbose = false;
  int late_entry_ms = 0;
};

// A TCP peer with a line-oriented input and a buffered output.
struct Peer {
  int fd = -1;
  std::string in;
  std::string out;
  bool hangup = false;  // close once `out` is sent
};

struct Station : Peer {
  std::string call;
  int channel = 0;        // 0 until the call sign has come
  bool after_cr = false;  // output: the last byte sent was CR
  bool in_cr = false;     // input: the last byte read was CR
  int iac = 0;            // telnet command bytes still to skip
};

class Sim : public vorn::FirmwareHost {
 public:
  explicit Sim(const Options& o) : opt_(o), fw_(*this, o.channels, o.call), late_entry_ms_(o.late_entry_ms) {
    fw_.host_mode = o.host_mode || o.link_kind == Link::Switch;
    fw_.filter = &bad_;
    bad_.log = [this](std::string_view line) { Log(line); };
  }

  int Run();

  // FirmwareHost
  void ToHost(std::string_view bytes) override {
    if (host_ < 0) return;  // unplugged, or no host: the bytes go nowhere
    if (hold_until_ms_ >= 0) {
      held_out_.append(bytes);  // the late answer, and anything behind it
      return;
    }
    if (host_out_.size() < (1u << 20)) host_out_.append(bytes);
    FlushHost();
  }
  void ToStation(int channel, std::string_view data) override {
    Station* s = StationOn(channel);
    if (!s) return;
    for (char c : data) {
      if (c == '\n' && s->after_cr) {
        s->after_cr = false;
        continue;
      }
      s->out.push_back(c);
      s->after_cr = c == '\r';
      if (c == '\r') s->out.push_back('\n');  // a station's terminal wants CR LF
    }
    FlushPeer(*s);
  }
  void DropStation(int channel) override {
    Station* s = StationOn(channel);
    if (!s) return;
    s->out += "\r\n*** DISCONNECTED\r\n";
    s->channel = -1;
    s->hangup = true;
    FlushPeer(*s);
  }
  void Log(std::string_view line) override {
    if (opt_.verbose) std::fprintf(stderr, "tncsim: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  // The host-mode entry string reaches a TNC in host mode as a command frame
  // on channel 1; with a late answer set, its answer is held back, and
  // nothing more is taken from the host until it has gone out.
  void Received(int channel, int kind, std::string_view data) override {
    if (late_entry_ms_ <= 0 || channel != 1 || kind != 1) return;
    if (data.find("\x1bJHOST1") == std::string_view::npos) return;
    hold_until_ms_ = NowMs() + late_entry_ms_;
    Log("answering the host-mode string " + std::to_string(late_entry_ms_) + " ms late");
  }

 private:
  bool OpenDevice();
  void CloseDevice();
  // The socket of a switch or adapter: listening, and the host's link.
  bool OpenSocket();
  void CloseSocket();
  void AcceptHost();
  void CloseHost();
  bool Plugged() const { return opt_.link_kind == Link::Pty ? host_ >= 0 : listen_ >= 0; }
  std::string ModeName() const {
    return opt_.link_kind == Link::Pty ? "device" : opt_.link_kind == Link::Switch ? "switch" : "adapter";
  }
  void HostInput();
  // Hands the host's bytes to the firmware, unless an answer is held back.
  void FeedHost();
  // Sends a held answer once its time has come; the ms until then, or -1.
  int ReleaseHeld();
  static int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void FlushHost();
  void FlushPeer(Peer& p);
  Station* StationOn(int channel);
  void StationInput(Station& s, const char* buf, std::size_t n);
  void StationLine(Station& s, const std::string& line);
  std::string Execute(const std::string& line);
  void Announce(const std::string& what) {
    std::printf("tncsim: %s\n", what.c_str());
    std::fflush(stdout);
  }

  Options opt_;
  vorn::Firmware fw_;
  tncsim::Misbehaviour bad_;
  int host_ = -1;          // the pseudo-terminal's master side, or the host's socket
  int slave_ = -1;         // held open, so the device lives while the server reopens it
  int listen_ = -1;        // the switch's or adapter's listening socket
  std::string unix_path_;  // its path, for a Unix socket
  int tcp_port_ = -1;      // its port, kept for a replug
  std::string device_;     // what the host attaches: the device or the endpoint
  std::string host_out_;
  int station_listen_ = -1;
  int control_listen_ = -1;
  bool stdin_open_ = true;
  std::string stdin_in_;
  std::map<int, std::unique_ptr<Station>> stations_;
  std::map<int, std::unique_ptr<Peer>> controls_;
  Station* connecting_ = nullptr;
  bool quit_ = false;
  int late_entry_ms_ = 0;
  int64_t hold_until_ms_ = -1;  // a held answer goes out then
  std::string held_out_;        // the held answer and what came behind it
  std::string host_in_;         // bytes from the host not yet handed on
};

bool Sim::OpenDevice() {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return false;
  const char* name = ptsname(m);
  if (!name) return false;
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) return false;
  termios t{};
  tcgetattr(s, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(s, TCSANOW, &t);
  SetNonBlocking(m);
  host_ = m;
  slave_ = s;
  device_ = name;
  if (!opt_.link.empty()) {
    std::string tmp = opt_.link + ".new";
    unlink(tmp.c_str());
    if (symlink(device_.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), opt_.link.c_str()) != 0) {
      std::fprintf(stderr, "tncsim: cannot link %s: %s\n", opt_.link.c_str(), std::strerror(errno));
    }
  }
  Announce("device " + device_);
  return true;
}

void Sim::CloseDevice() {
  if (host_ >= 0) close(host_);
  if (slave_ >= 0) close(slave_);
  host_ = slave_ = -1;
  host_out_.clear();
  held_out_.clear();
  host_in_.clear();
  hold_until_ms_ = -1;
  if (!opt_.link.empty()) unlink(opt_.link.c_str());
}

bool Sim::OpenSocket() {
  const std::string& ep = opt_.endpoint;
  int fd;
  if (ep.find('/') != std::string::npos) {
    sockaddr_un a{};
    if (ep.size() >= sizeof a.sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
    // A socket left behind by an earlier run is replaced; any other file is not.
    struct stat st {};
    if (lstat(ep.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(ep.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, ep.data(), ep.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      close(fd);
      return false;
    }
    SetNonBlocking(fd);
    unix_path_ = ep;
    device_ = ep;
  } else {
    if (tcp_port_ < 0) {
      std::size_t colon = ep.rfind(':');
      tcp_port_ = std::atoi(ep.substr(colon == std::string::npos ? 0 : colon + 1).c_str());
    }
    int bound = 0;
    fd = Listen(tcp_port_, &bound);
    if (fd < 0) return false;
    tcp_port_ = bound;
    device_ = "127.0.0.1:" + std::to_string(bound);
  }
  listen_ = fd;
  Announce(ModeName() + " " + device_);
  return true;
}

void Sim::CloseSocket() {
  CloseHost();
  if (listen_ >= 0) close(listen_);
  listen_ = -1;
  if (!unix_path_.empty()) unlink(unix_path_.c_str());
}

void Sim::AcceptHost() {
  int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (host_ >= 0) Log("a new host replaces the old one");
  CloseHost();
  host_ = fd;
  fw_.NewHostLink();
  Log("host connected");
}

void Sim::CloseHost() {
  if (opt_.link_kind == Link::Pty) return;
  if (host_ >= 0) {
    close(host_);
    Log("host link closed");
  }
  host_ = -1;
  host_out_.clear();
  held_out_.clear();
  host_in_.clear();
  hold_until_ms_ = -1;
}

void Sim::HostInput() {
  char buf[4096];
  ssize_t n = read(host_, buf, sizeof buf);
  if (n > 0) {
    if (host_in_.size() < (1u << 20)) host_in_.append(buf, static_cast<std::size_t>(n));
    FeedHost();
    return;
  }
  // A socket whose host has gone; the pseudo-terminal lives on (its slave
  // side is held open).
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) CloseHost();
}

void Sim::FeedHost() {
  std::size_t i = 0;
  while (i < host_in_.size() && hold_until_ms_ < 0) fw_.FromHost(static_cast<uint8_t>(host_in_[i++]));
  host_in_.erase(0, i);
}

int Sim::ReleaseHeld() {
  if (hold_until_ms_ < 0) return -1;
  int64_t left = hold_until_ms_ - NowMs();
  if (left > 0) return static_cast<int>(left);
  hold_until_ms_ = -1;
  std::string held;
  held.swap(held_out_);
  if (!held.empty()) ToHost(held);
  FeedHost();
  return hold_until_ms_ < 0 ? -1 : ReleaseHeld();
}

void Sim::FlushHost() {
  while (host_ >= 0 && !host_out_.empty()) {
    ssize_t n = write(host_, host_out_.data(), host_out_.size());
    if (n > 0) {
      host_out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) CloseHost();  // the host went away
    break;  // full (EAGAIN): poll tells when it drains
  }
}

void Sim::FlushPeer(Peer& p) {
  while (p.fd >= 0 && !p.out.empty()) {
    ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      p.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    p.out.clear();  // the peer is gone
    p.hangup = true;
    return;
  }
}

Station* Sim::StationOn(int channel) {
  if (connecting_ && connecting_->channel == 0) return connecting_;
  for (auto& [fd, s] : stations_)
    if (s->channel == channel) return s.get();
  return nullptr;
}

void Sim::StationInput(Station& s, const char* buf, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (s.iac > 0) {
      // Telnet negotiation: WILL/WONT/DO/DONT carry one option byte more.
      s.iac = (s.iac == 2 && c >= 251 && c <= 254) ? 1 : 0;
      continue;
    }
    if (c == 255) {
      s.iac = 2;
      continue;
    }
    const bool lf_after_cr = c == '\n' && s.in_cr;
    s.in_cr = c == '\r';
    if (lf_after_cr) continue;
    if (c == '\r' || c == '\n') {
      std::string line;
      line.swap(s.in);
      StationLine(s, line);
      continue;
    }
    s.in.push_back(static_cast<char>(c));
    if (s.channel > 0 && s.in.size() >= 256) {  // a full packet goes without waiting for the line end
      fw_.StationData(s.channel, s.in);
      s.in.clear();
    }
  }
}

void Sim::StationLine(Station& s, const std::string& line) {
  if (s.channel > 0) {
    fw_.StationData(s.channel, line + "\r");
    return;
  }
  if (s.channel < 0) return;  // being dropped
  std::string call;
  for (char c : line) {
    if (c == ' ' && !call.empty()) break;
    if (c != ' ') call.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (call.empty()) return;
  call = call.substr(0, 9);
  s.call = call;
  s.out += "*** CONNECTED to " + fw_.callsign + "\r\n";
  connecting_ = &s;
  int ch = fw_.Connect(call);
  connecting_ = nullptr;
  if (ch < 0) {
    s.out = "*** " + fw_.callsign + " busy: no free channel\r\n";
    s.channel = -1;
    s.hangup = true;
  } else {
    s.channel = ch;
  }
  FlushPeer(s);
}

std::string Sim::Execute(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::size_t sp = line.find(' ');
  std::string cmd = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
  auto count = [&](int dflt) { return arg.empty() ? dflt : std::atoi(arg.c_str()); };
  if (cmd.empty()) return "";
  // Knobs that count frames or bytes.
  const std::map<std::string, int*> counters = {
      {"drop", &bad_.drop_out}, {"dropin", &bad_.drop_in}, {"wrongchan", &bad_.wrong_channel},
      {"busy", &bad_.busy},     {"silent", &bad_.silent},
  };
  if (auto it = counters.find(cmd); it != counters.end()) {
    *it->second += count(1);
    return "ok";
  }
  if (cmd == "mute" || cmd == "unmute") {
    bad_.mute = cmd == "mute";
    return "ok";
  }
  if (cmd == "garbage") {
    bad_.garbage = count(16);
    return "ok";
  }
  if (cmd == "badcode") {
    bad_.bad_code = count(8) & 0xFF;
    return "ok";
  }
  if (cmd == "lateentry") {
    late_entry_ms_ = std::max(0, count(0));
    return "ok";
  }
  if (cmd == "monitor") {
    fw_.Monitor("fm Q9MON to QST ctl UI^ pid F0", arg);
    return "ok";
  }
  if (cmd == "disconnect") {
    int ch = count(0);
    Station* s = StationOn(ch);
    fw_.StationGone(ch);
    if (s) {
      s->channel = -1;
      s->hangup = true;
      s->out += "\r\n*** DISCONNECTED\r\n";
      FlushPeer(*s);
    }
    return "ok";
  }
  if (cmd == "reset") {
    fw_.PowerCycle();
    return "ok";
  }
  if (cmd == "unplug") {
    if (opt_.link_kind == Link::Pty) {
      CloseDevice();
    } else {
      CloseSocket();
    }
    Announce(ModeName() + " gone");
    return "ok";
  }
  if (cmd == "replug") {
    if (Plugged()) return "ok";
    if (!(opt_.link_kind == Link::Pty ? OpenDevice() : OpenSocket())) return "error: no " + ModeName();
    return "ok";
  }
  if (cmd == "status") {
    std::string link = Plugged() ? ModeName() + " " + device_ : "no " + ModeName();
    if (opt_.link_kind != Link::Pty && Plugged()) link += host_ >= 0 ? " (host connected)" : " (no host)";
    return link + ", " + fw_.Status();
  }
  if (cmd == "help") return kHelp;
  if (cmd == "quit") {
    quit_ = true;
    return "ok";
  }
  return "unknown command: " + cmd + " (try help)";
}

int Sim::Run() {
  if (opt_.link_kind == Link::Pty) {
    if (!OpenDevice()) {
      std::fprintf(stderr, "tncsim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
      return 1;
    }
  } else if (!OpenSocket()) {
    std::fprintf(stderr, "tncsim: cannot listen at %s: %s\n", opt_.endpoint.c_str(), std::strerror(errno));
    return 1;
  }
  int bound = 0;
  station_listen_ = Listen(opt_.port, &bound);
  if (station_listen_ < 0) {
    std::fprintf(stderr, "tncsim: cannot listen on port %d: %s\n", opt_.port, std::strerror(errno));
    return 1;
  }
  Announce("stations 127.0.0.1:" + std::to_string(bound));
  if (opt_.control >= 0) {
    control_listen_ = Listen(opt_.control, &bound);
    if (control_listen_ < 0) {
      std::fprintf(stderr, "tncsim: cannot listen on port %d: %s\n", opt_.control, std::strerror(errno));
      return 1;
    }
    Announce("control 127.0.0.1:" + std::to_string(bound));
  }
  Announce("ready");

  std::vector<pollfd> fds;
  char buf[4096];
  while (!g_stop && !quit_) {
    // Who is waited for: every descriptor is in the kernel's wait, nothing spins.
    fds.clear();
    if (host_ >= 0) fds.push_back({host_, static_cast<short>(POLLIN | (host_out_.empty() ? 0 : POLLOUT)), 0});
    if (listen_ >= 0) fds.push_back({listen_, POLLIN, 0});
    fds.push_back({station_listen_, POLLIN, 0});
    if (control_listen_ >= 0) fds.push_back({control_listen_, POLLIN, 0});
    if (stdin_open_) fds.push_back({0, POLLIN, 0});
    for (auto& [fd, s] : stations_)
      fds.push_back({fd, static_cast<short>(POLLIN | (s->out.empty() ? 0 : POLLOUT)), 0});
    for (auto& [fd, c] : controls_)
      fds.push_back({fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    if (poll(fds.data(), fds.size(), ReleaseHeld()) < 0) {
      if (errno == EINTR) continue;
      std::perror("tncsim: poll");
      return 1;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == host_ && host_ >= 0) {
        if (p.revents & POLLOUT) FlushHost();
        if (host_ >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) HostInput();
      } else if (p.fd == listen_ && listen_ >= 0) {
        AcceptHost();
      } else if (p.fd == station_listen_) {
        int fd = accept4(station_listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          auto s = std::make_unique<Station>();
          s->fd = fd;
          stations_[fd] = std::move(s);
        }
      } else if (p.fd == control_listen_) {
        int fd = accept4(control_listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          auto c = std::make_unique<Peer>();
          c->fd = fd;
          controls_[fd] = std::move(c);
        }
      } else if (p.fd == 0) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
          stdin_open_ = false;  // without standard input tncsim runs on
          continue;
        }
        stdin_in_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = stdin_in_.find('\n')) != std::string::npos;) {
          std::string answer = Execute(stdin_in_.substr(0, nl));
          stdin_in_.erase(0, nl + 1);
          if (!answer.empty()) {
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
          }
        }
      } else if (auto it = stations_.find(p.fd); it != stations_.end()) {
        Station& s = *it->second;
        if (p.revents & POLLOUT) FlushPeer(s);
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t n = recv(s.fd, buf, sizeof buf, 0);
          if (n > 0) {
            StationInput(s, buf, static_cast<std::size_t>(n));
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            if (s.channel > 0) fw_.StationGone(s.channel);
            s.channel = -1;
            s.out.clear();
            s.hangup = true;
          }
        }
      } else if (auto ct = controls_.find(p.fd); ct != controls_.end()) {
        Peer& c = *ct->second;
        if (p.revents & POLLOUT) FlushPeer(c);
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t n = recv(c.fd, buf, sizeof buf, 0);
          if (n <= 0) {
            c.out.clear();
            c.hangup = true;
            continue;
          }
          c.in.append(buf, static_cast<std::size_t>(n));
          for (std::size_t nl; (nl = c.in.find('\n')) != std::string::npos;) {
            std::string answer = Execute(c.in.substr(0, nl));
            c.in.erase(0, nl + 1);
            c.out += answer + "\n";
          }
          FlushPeer(c);
        }
      }
    }
    // Peers that are done.
    for (auto it = stations_.begin(); it != stations_.end();) {
      if (it->second->hangup && it->second->out.empty()) {
        close(it->first);
        it = stations_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = controls_.begin(); it != controls_.end();) {
      if (it->second->hangup && it->second->out.empty()) {
        close(it->first);
        it = controls_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (opt_.link_kind == Link::Pty) {
    CloseDevice();
  } else {
    CloseSocket();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tncsim: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--channels") {
      o.channels = std::atoi(next().c_str());
    } else if (a == "--call") {
      o.call = next();
    } else if (a == "--port") {
      o.port = std::atoi(next().c_str());
    } else if (a == "--control") {
      o.control = std::atoi(next().c_str());
    } else if (a == "--link") {
      o.link = next();
    } else if (a == "--switch" || a == "--adapter") {
      o.link_kind = a == "--switch" ? Link::Switch : Link::Adapter;
      o.endpoint = next();
    } else if (a == "--host-mode") {
      o.host_mode = true;
    } else if (a == "--late-entry") {
      o.late_entry_ms = std::atoi(next().c_str());
    } else if (a == "--verbose" || a == "-v") {
      o.verbose = true;
    } else if (a == "--help" || a == "-h") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    } else {
      std::fprintf(stderr, "tncsim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (o.channels < 1 || o.channels > 10) {
    std::fprintf(stderr, "tncsim: --channels must be 1..10\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Sim sim(o);
  return sim.Run();
}
