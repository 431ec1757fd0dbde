/*
 * Runs the radio lab: port selection, child processes, modem configuration and log polling. The
 * constructor takes six free ports and starts the air under LabProcess. Once the air's log says it
 * is ready, it writes a configuration for each modem, starts both and polls their logs for the AGW
 * ready line. Every process runs under timeout, and each wait is bounded by a deadline on a steady
 * clock. Any failure stores a message, with the logs where there are any, in error_ and leaves
 * ready_ false.
 */
#include "support/radio_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace vorn::radio {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Checks each PATH entry for an executable file; with PATH unset it searches /usr/bin:/bin, and
// empty entries are skipped rather than meaning the current directory.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && ::access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string AirProgram() { return std::string(VORN_BINARY_DIR) + "/vorn_air"; }

// Index 0 is modem A, 1 is B; the letter names a.conf, dwa.log and a_tx.fifo.
const char* const kModemName[2] = {"a", "b"};

}  // namespace

// A slot holds 0 when 200 random tries all failed to bind. All sockets are closed only at the end,
// so one call never returns a port twice, though another process may take a port before the lab
// binds it.
std::vector<int> FreePorts(int count, bool udp) {
  // The modem takes ports up to 49151 only (it falls back to its defaults
  // above), so the kernel's ephemeral ports will not do: random ones below
  // that, each held while the next is taken.
  static std::mt19937 rng(static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(NowMs()));
  std::vector<int> fds, ports;
  for (int i = 0; i < count; ++i) {
    int port = 0;
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
      const int candidate = std::uniform_int_distribution<int>(20000, 49151)(rng);
      int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(candidate));
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fds.push_back(fd);
        port = candidate;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    ports.push_back(port);
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

// ------------------------------------------------------------------ processes

bool LabProcess::Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
                       int max_seconds, std::string* error) {
  // Stopping first lets one object be started again, as Restart does.
  Stop();
  // timeout sends TERM after max_seconds and KILL 5 s after that.
  std::vector<std::string> args = {"timeout", "-k", "5", std::to_string(max_seconds)};
  args.insert(args.end(), argv.begin(), argv.end());
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    if (error) *error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // Ended with the test process, whatever way that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // leaves at once.
    if (::getppid() != parent) ::_exit(127);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Exit code 127 for any setup failure, the same as a failed exec.
    if (out < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> v;
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    ::execvp(v[0], v.data());
    ::_exit(127);
  }
  // True means only that fork worked; a failed exec shows later as Running turning false.
  return true;
}

bool LabProcess::Running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // Any result but 0 (exited, or no such child) clears pid_.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  pid_ = -1;
  return false;
}

void LabProcess::Stop() {
  if (pid_ <= 0) return;
  // `timeout` passes SIGTERM on to the program it runs.
  ::kill(pid_, SIGTERM);
  // Polls every 10 ms for up to 3 s before resorting to SIGKILL.
  const int64_t end = NowMs() + 3000;
  while (NowMs() < end) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // `timeout` leads a process group of its own: the program goes with it.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// ------------------------------------------------------------------ the lab

bool RadioLab::Available(std::string* why) {
  if (!OnPath("direwolf")) {
    if (why) *why = "direwolf is not installed (./test.sh installs the Debian package)";
    return false;
  }
  if (!OnPath("timeout")) {
    if (why) *why = "timeout (coreutils) is missing";
    return false;
  }
  if (::access(AirProgram().c_str(), X_OK) != 0) {
    if (why) *why = AirProgram() + " is not built";
    return false;
  }
  return true;
}

// An early return leaves ready_ false; the destructor still stops whatever started and removes
// dir_.
RadioLab::RadioLab(const LabOptions& options) : options_(options) {
  std::string why;
  if (!Available(&why)) {
    error_ = why;
    return;
  }
  char tmpl[] = "/tmp/vorn-radio-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = tmpl;
  // With tcp {p0,p1,p2,p3}, agw becomes {p0,p2} and kiss {p1,p3}; udp gives each modem its audio
  // port.
  const std::vector<int> tcp = FreePorts(4, false);
  const std::vector<int> udp = FreePorts(2, true);
  for (int i = 0; i < 2; ++i) {
    agw_[i] = tcp[2 * i];
    kiss_[i] = tcp[2 * i + 1];
    audio_[i] = udp[i];
  }
  // 0 marks a port FreePorts could not bind.
  for (int p : {agw_[0], agw_[1], kiss_[0], kiss_[1], audio_[0], audio_[1]}) {
    if (p == 0) {
      error_ = "no free port";
      return;
    }
  }

  // 1. The air: it must hold the FIFOs before a modem opens one.
  std::vector<std::string> air = {AirProgram(), "--max-seconds", std::to_string(options_.max_seconds)};
  // The seed is passed only when there is loss to randomise.
  if (options_.loss > 0) {
    air.insert(air.end(), {"--loss", std::to_string(options_.loss)});
    if (options_.seed >= 0) air.insert(air.end(), {"--seed", std::to_string(options_.seed)});
  }
  // Each argument is a modem's transmit FIFO and that modem's UDP audio port, e.g. "a_tx.fifo:"
  // followed by audio_[0].
  for (int i = 0; i < 2; ++i)
    air.push_back(std::string(kModemName[i]) + "_tx.fifo:" + std::to_string(audio_[i]));
  // The air's limit is 10 s beyond the modems', so it outlives them.
  if (!air_.Start(air, dir_, dir_ + "/air.log", options_.max_seconds + 10, &error_)) return;
  const int64_t end = NowMs() + 10000;
  // Re-reads the whole log every 20 ms for up to 10 s, and stops early if the air has exited.
  while (Log("air.log").find("air: ready") == std::string::npos) {
    if (NowMs() > end || !air_.Running()) {
      error_ = "the air did not start\n" + Logs();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // 2. The two modems.
  for (int i = 0; i < 2; ++i)
    if (!StartModem(i)) return;
  for (int i = 0; i < 2; ++i)
    if (!WaitReady(i, 20000)) return;
  ready_ = true;
}

RadioLab::~RadioLab() {
  modem_[0].Stop();
  modem_[1].Stop();
  air_.Stop();
  const char* keep = std::getenv("VORN_RADIO_KEEP");
  // Only a first character of '1' keeps the folder.
  if (!dir_.empty() && !(keep && *keep == '1')) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool RadioLab::StartModem(int i) {
  const std::string name = kModemName[i];
  std::ostringstream conf;
  // Receive audio: PCM datagrams from the air.  Transmit audio: ALSA's
  // user-space "file" plugin (slave "null", raw format) writes what is
  // played into the FIFO.  The modem cuts device names at 29 characters.
  conf << "ADEVICE UDP:" << audio_[i] << " file:FILE=" << name << "_tx.fifo\n"
       << "ARATE 44100\nACHANNELS 1\nCHANNEL 0\n"
       << "MYCALL " << (i == 0 ? options_.call_a : options_.call_b) << "\n"
       << "MODEM 1200\n"
       << "AGWPORT " << agw_[i] << "\n"
       << "KISSPORT " << kiss_[i] << "\n";
  // The fast timing values listed in LabOptions; without them the modem uses its defaults.
  if (options_.fast) conf << "TXDELAY 10\nTXTAIL 2\nPERSIST 255\nSLOTTIME 1\n";
  // Appended last, after every fixed line.
  conf << options_.extra_config << "\n";
  {
    std::ofstream f(dir_ + "/" + name + ".conf");
    f << conf.str();
  }
  // -t 0: no colour codes in the log.
  return modem_[i].Start({"direwolf", "-t", "0", "-c", name + ".conf"}, dir_, dir_ + "/dw" + name + ".log",
                         options_.max_seconds, &error_);
}

bool RadioLab::WaitReady(int i, int ms) {
  const std::string log = std::string("dw") + kModemName[i] + ".log";
  const int64_t end = NowMs() + ms;
  // The modem counts as ready once its log holds the AGW listening line; it gives up on timeout or
  // exit.
  while (Log(log).find("Ready to accept AGW client application 0 on port") == std::string::npos) {
    if (NowMs() > end || !modem_[i].Running()) {
      error_ = std::string("modem ") + kModemName[i] + " did not become ready\n" + Logs();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The ports and configuration stay the same, because StartModem rewrites the file from the same
// fields.
bool RadioLab::Restart(int i) {
  modem_[i].Stop();
  // Its listening ports are free again once the process is gone.
  return StartModem(i) && WaitReady(i, 20000);
}

std::string RadioLab::Log(const std::string& name) const {
  // Empty when no folder was made; ReadFile also gives empty for a file that does not exist yet.
  return dir_.empty() ? "" : ReadFile(dir_ + "/" + name);
}

std::string RadioLab::Logs() const {
  std::string s;
  for (const char* name : {"air.log", "dwa.log", "dwb.log"}) {
    std::string text = Log(name);
    // The air logs every transmission: its end is what matters.
    if (text.size() > 6000) text = "...\n" + text.substr(text.size() - 6000);
    s += std::string("===== ") + name + " (" + dir_ + ")\n" + text + "\n";
  }
  return s;
}

}  // namespace vorn::radio
