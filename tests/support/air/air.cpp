// vorn_air: a virtual radio channel for soundcard modems, for the tests.
//
// Each modem plays its transmit audio (16-bit signed mono PCM) into a FIFO
// and takes its receive audio from a loopback UDP port.  Every tick this
// program takes one tick's worth of samples from each FIFO and sends every
// station the sum of what the *other* stations transmit, or silence; a
// station never hears itself.  The continuous stream (silence when nobody
// transmits) keeps the modems' carrier detect honest.  With two stations,
// simultaneous transmissions do not collide (each hears the other).
//
//   vorn_air [--rate 44100] [--gain 0.3] [--tick-ms 10] [--max-seconds 600]
//            [--loss P [--seed N]] FIFO:UDPPORT [FIFO:UDPPORT ...]
//
// --loss P loses that share of the transmissions (a transmission: from the
// first sample to a pause of kHangoverTicks): the others hear silence
// instead.  Without --seed the losses are spread evenly (P = 0.2 loses the
// 5th, 10th, 15th ... transmission on the channel); with --seed they are
// drawn at random.  Every transmission is logged with its time and whether
// it was lost.
//
// The FIFOs are made when missing and opened for reading and writing, so
// that a modem's open never waits and its restart is no end of input.
// Sends to 127.0.0.1 only.  Ends by itself after --max-seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kHangoverTicks = 5;
constexpr std::size_t kMaxBuffered = 16u << 20;  // bytes a station may be ahead
constexpr std::size_t kDatagram = 882;           // the modems' receive buffers are small

struct Station {
  std::string fifo;
  int port = 0;
  int fd = -1;
  std::string buf;
  bool in_burst = false;
  bool lost = false;
  int quiet = 0;
};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "vorn_air: %s\nusage: vorn_air [--rate N] [--gain G] [--tick-ms N] [--max-seconds S] "
               "[--loss P [--seed N]] FIFO:UDPPORT...\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 44100, tick_ms = 10;
  double gain = 0.3, max_seconds = 600, loss = 0;
  long seed = -1;
  std::vector<Station> st;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value of " + a).c_str());
      return argv[++i];
    };
    if (a == "--rate") {
      rate = std::atoi(next());
    } else if (a == "--gain") {
      gain = std::atof(next());
    } else if (a == "--tick-ms") {
      tick_ms = std::atoi(next());
    } else if (a == "--max-seconds") {
      max_seconds = std::atof(next());
    } else if (a == "--loss") {
      loss = std::atof(next());
    } else if (a == "--seed") {
      seed = std::atol(next());
    } else {
      std::size_t colon = a.rfind(':');
      if (colon == std::string::npos || colon == 0) Usage(("not FIFO:UDPPORT: " + a).c_str());
      Station s;
      s.fifo = a.substr(0, colon);
      s.port = std::atoi(a.c_str() + colon + 1);
      if (s.port <= 0 || s.port > 65535) Usage(("bad port in " + a).c_str());
      st.push_back(s);
    }
  }
  if (st.empty()) Usage("no stations");
  if (rate <= 0 || tick_ms <= 0 || loss < 0 || loss > 1) Usage("bad rate, tick or loss");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  for (Station& s : st) {
    if (::mkfifo(s.fifo.c_str(), 0600) != 0 && errno != EEXIST) {
      std::perror(s.fifo.c_str());
      return 1;
    }
    s.fd = ::open(s.fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0) {
      std::perror(s.fifo.c_str());
      return 1;
    }
  }
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    std::perror("socket");
    return 1;
  }
  std::mt19937 rng(static_cast<uint32_t>(seed < 0 ? 0 : seed));
  long transmissions = 0;
  auto lose = [&](long k) {
    if (loss <= 0) return false;
    if (seed >= 0) return std::uniform_real_distribution<double>(0, 1)(rng) < loss;
    return std::floor(static_cast<double>(k) * loss + 1e-9) >
           std::floor(static_cast<double>(k - 1) * loss + 1e-9);
  };

  const std::size_t samples = static_cast<std::size_t>(rate) * static_cast<std::size_t>(tick_ms) / 1000;
  const std::size_t nbytes = 2 * samples;
  std::printf("air: ready, %zu stations, %d Hz, tick %d ms, gain %.2f, loss %.2f (%s)\n", st.size(), rate,
              tick_ms, gain, loss, seed < 0 ? "spread evenly" : ("seed " + std::to_string(seed)).c_str());
  const double t0 = Now();
  long tick = 0;
  std::vector<std::vector<int16_t>> chunk(st.size());
  std::vector<bool> audible(st.size());
  std::vector<int16_t> mix(samples);
  std::vector<pollfd> fds(st.size());
  char rd[65536];
  while (Now() - t0 < max_seconds) {
    // Read what the modems play until the tick is due.
    const double due = t0 + static_cast<double>(tick + 1) * tick_ms / 1000.0;
    for (;;) {
      const double left = due - Now();
      for (std::size_t i = 0; i < st.size(); ++i) fds[i] = {st[i].fd, POLLIN, 0};
      const int ms = left > 0 ? static_cast<int>(std::ceil(left * 1000)) : 0;
      const int n = ::poll(fds.data(), fds.size(), ms);
      if (n > 0) {
        for (std::size_t i = 0; i < st.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          for (;;) {
            ssize_t r = ::read(st[i].fd, rd, sizeof rd);
            if (r <= 0) break;
            if (st[i].buf.size() < kMaxBuffered) st[i].buf.append(rd, static_cast<std::size_t>(r));
          }
        }
      }
      if (Now() >= due) break;
    }
    ++tick;
    const double t = Now() - t0;
    for (std::size_t i = 0; i < st.size(); ++i) {
      Station& s = st[i];
      const std::size_t take = std::min(s.buf.size(), nbytes) & ~static_cast<std::size_t>(1);
      audible[i] = false;
      if (take > 0) {
        if (!s.in_burst) {
          s.in_burst = true;
          s.lost = lose(++transmissions);
          std::printf("%.3f station %zu (%s) TX start%s\n", t, i, s.fifo.c_str(), s.lost ? " (lost)" : "");
        }
        s.quiet = 0;
        chunk[i].assign(samples, 0);
        std::memcpy(chunk[i].data(), s.buf.data(), take);
        s.buf.erase(0, take);
        audible[i] = !s.lost;
      } else if (s.in_burst && ++s.quiet >= kHangoverTicks) {
        s.in_burst = false;
        std::printf("%.3f station %zu (%s) TX end\n", t, i, s.fifo.c_str());
      }
    }
    for (std::size_t i = 0; i < st.size(); ++i) {
      std::fill(mix.begin(), mix.end(), 0);
      for (std::size_t k = 0; k < samples; ++k) {
        double v = 0;
        for (std::size_t j = 0; j < st.size(); ++j)
          if (j != i && audible[j]) v += chunk[j][k];
        v = std::clamp(v * gain, -32768.0, 32767.0);
        mix[k] = static_cast<int16_t>(std::lround(v));
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(st[i].port));
      const char* bytes = reinterpret_cast<const char*>(mix.data());
      for (std::size_t off = 0; off < nbytes; off += kDatagram)
        ::sendto(sock, bytes + off, std::min(kDatagram, nbytes - off), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
  }
  std::printf("air: max-seconds reached, %ld transmissions\n", transmissions);
  return 0;
}
