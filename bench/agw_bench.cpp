// A long reply over the air: the real server (vorndata --batch) with an AGW
// interface on one soundcard modem of the radio lab, a station as an AGW
// client of the other, 1200 baud AFSK between them in real time.
//
//   LongReplyOverTheAir/fast:0|1   the station sends a search whose reply is
//                                  about 2 KB; the time from the line sent to
//                                  the last byte of the reply (the prompt),
//                                  against the air time of the reply's bytes
//                                  at 1200 bit/s, with the modems' default
//                                  channel settings and with the fast ones
//
// Runs once per setting (the time shown is the measured one).  Run it with
// bench/agw.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/agw_station.h"
#include "support/radio_lab.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The server: standard input a pipe (its batch console), output to a file.
class Server {
 public:
  explicit Server(const std::string& dir) : log_(dir + "/server.log") {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      const std::string bin = std::string(VORN_BINARY_DIR) + "/vorndata";
      ::execl(bin.c_str(), bin.c_str(), "--batch", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    in_ = in[1];
  }
  ~Server() {
    ::close(in_);  // the end of input is Ctrl-F3
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(50'000);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  void Line(const std::string& s) {
    std::string l = s + "\n";
    if (::write(in_, l.data(), l.size()) < 0) throw std::runtime_error("write to the server");
  }
  std::string Output() const {
    std::ifstream f(log_);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void WaitFor(const std::string& text, double seconds) {
    auto t = Clock::now();
    while (Output().find(text) == std::string::npos) {
      if (Since(t) > seconds)
        throw std::runtime_error("no \"" + text + "\" in the server's output:\n" + Output());
      ::usleep(20'000);
    }
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int in_ = -1;
};

// The data frames a station's transcript shows it received.
int DataFrames(const std::string& transcript) {
  int n = 0;
  for (std::size_t at = 0; (at = transcript.find(" <- 'D'", at)) != std::string::npos; ++at) ++n;
  return n;
}

void LongReplyOverTheAir(benchmark::State& state) {
  const bool fast = state.range(0) != 0;
  for (auto _ : state) {
    vorn::radio::LabOptions options;
    options.fast = fast;
    options.max_seconds = 240;
    vorn::radio::RadioLab lab(options);
    if (!lab.ready()) {
      state.SkipWithError(("radio lab: " + lab.error()).c_str());
      return;
    }
    const std::string dir = lab.dir() + "/server";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/VORNDATA.CFG")
        << "ATTACH AIR TYPE=AGW HOST=127.0.0.1:" << lab.agw_port(0) << " CALL=Q0SRV USERS=2\n";
    Server server(dir);
    server.WaitFor("Q0SRV registered at the modem", 30);
    // 24 entries of about 80 bytes a listing line: a reply of about 2 KB.
    for (int i = 1; i <= 24; ++i)
      server.Line("SMITH,JOHN" + std::to_string(i) + ",SCHOOL GYM,OK,arrived with family of four");
    server.WaitFor(": data input accepted, #24.", 30);

    vorn::radio::AgwStation user(lab.agw_port(1), "N0BBB", "user");
    // The prompt: ">" at the start of a line, the last byte received.
    auto prompt = [&] {
      return user.Await(
          [&] {
            const std::string& r = user.received();
            return r.ends_with("\r>") || r.ends_with("\n>");
          },
          120000);
    };
    if (!user.Open() || !user.Connect("Q0SRV", 60000) || !user.WaitFor("Online...", 60000) || !prompt()) {
      state.SkipWithError(("no session: " + user.Transcript() + server.Output()).c_str());
      return;
    }
    const std::size_t before = user.received().size();
    const int frames_before = DataFrames(user.Transcript());
    auto t = Clock::now();
    user.SendLine("/1,SMITH");
    if (!user.WaitFor("JOHN24,", 180000) || !prompt()) {
      state.SkipWithError(("no reply: " + user.Transcript()).c_str());
      return;
    }
    const double seconds = Since(t);
    const std::size_t bytes = user.received().size() - before;
    const int frames = DataFrames(user.Transcript()) - frames_before;
    state.SetIterationTime(seconds);
    user.Disconnect(60000);
    // The reply's bytes alone at 1200 bit/s: the channel's limit; and with
    // the 20 bytes each I frame adds (two addresses, control and PID of a
    // modulo-128 link, the checksum, a flag), bit stuffing left out.
    const double air = static_cast<double>(bytes) * 8.0 / 1200.0;
    const double framed = static_cast<double>(bytes + 20 * static_cast<std::size_t>(frames)) * 8.0 / 1200.0;
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.counters["frames"] = frames;
    state.counters["line_to_last_byte_s"] = seconds;
    state.counters["air_time_of_bytes_s"] = air;
    state.counters["air_time_framed_s"] = framed;
    state.counters["ratio"] = seconds / air;
    if (const char* keep = std::getenv("VORN_BENCH_LOG")) std::ofstream(keep) << user.Transcript();
  }
}

BENCHMARK(LongReplyOverTheAir)
    ->ArgName("fast")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
