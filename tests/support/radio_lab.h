// The radio lab: two real soundcard-modem TNCs (Debian's direwolf) on one
// machine with no sound hardware, joined by a virtual air channel of our
// own (vorn_air, tests/support/air/air.cpp).  The AX.25 sessions between
// them are genuine, modulated and demodulated at 1200 baud in real time.
//
//   AGW/KISS client -TCP- direwolf A --PCM--> A's FIFO --+
//                            ^ UDP (receive audio)        | vorn_air
//                            +------------- 127.0.0.1 <---+
//   AGW/KISS client -TCP- direwolf B --PCM--> B's FIFO --+
//                            ^ UDP                        |
//                            +------------- 127.0.0.1 <---+
//
// Each lab lives in a temporary folder of its own with free ports, so labs
// of different tests may run side by side.  The air starts first (a modem
// opens its FIFO only once it has a reader), then both modems; the lab is
// ready when both logs say their AGW port takes clients.  Every process is
// started under `timeout` (and is sent SIGTERM should the test process
// die), and ended by its pid when the lab goes; their logs stay readable
// for a failure message until then.  VORN_RADIO_KEEP=1 keeps the folder.
//
// Usage:
//   vorn::radio::RadioLab lab;                 // fast timing, no losses
//   ASSERT_TRUE(lab.ready()) << lab.error();
//   AgwStation a(lab.agw_port(0), "N0AAA");    // see agw_station.h
//   ...
//   EXPECT_TRUE(...) << lab.Logs();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::radio {

struct LabOptions {
  // The channel timing of both modems: TXDELAY 10, TXTAIL 2, PERSIST 255,
  // SLOTTIME 1 (a short frame is on the air about 0.25 s), or their
  // defaults 30, 10, 63, 10 (about 0.53 s).
  bool fast = true;
  // The share of transmissions the air loses (0..1), spread evenly, or at
  // random with `seed` >= 0.
  double loss = 0;
  long seed = -1;
  // Every process of the lab ends by itself after this long.
  int max_seconds = 300;
  // The modems' own calls (MYCALL).
  std::string call_a = "N0AAA";
  std::string call_b = "N0BBB";
  // Lines added to both modems' configurations.
  std::string extra_config;
};

// One process of the lab, its output in a file.
class LabProcess {
 public:
  LabProcess() = default;
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;
  ~LabProcess() { Stop(); }
  // Runs `argv` under `timeout` in `dir`, standard output and error to `log`.
  bool Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
             int max_seconds, std::string* error);
  // True while it runs.
  bool Running();
  // SIGTERM to the pid, SIGKILL to it and its group after 3 s.
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class RadioLab {
 public:
  explicit RadioLab(const LabOptions& options = {});
  ~RadioLab();
  RadioLab(const RadioLab&) = delete;
  RadioLab& operator=(const RadioLab&) = delete;

  // True once the air and both modems run and take clients.
  bool ready() const { return ready_; }
  // Why not, with the logs.
  const std::string& error() const { return error_; }
  // The AGW and KISS TCP ports of modem 0 (A) and 1 (B).
  int agw_port(int tnc) const { return agw_[tnc]; }
  int kiss_port(int tnc) const { return kiss_[tnc]; }
  const std::string& call(int tnc) const { return tnc == 0 ? options_.call_a : options_.call_b; }
  const std::string& dir() const { return dir_; }
  // The air's and both modems' logs, for a failure message.
  std::string Logs() const;
  std::string Log(const std::string& name) const;  // "air.log", "dwa.log", "dwb.log"
  // Ends a modem (0 or 1) and starts it again with the same ports; true
  // once it is ready.
  bool Restart(int tnc);

  // direwolf installed and vorn_air built; else false with *why.
  static bool Available(std::string* why);

 private:
  bool StartModem(int tnc);
  bool WaitReady(int tnc, int ms);

  LabOptions options_;
  std::string dir_;
  bool ready_ = false;
  std::string error_;
  int agw_[2] = {0, 0};
  int kiss_[2] = {0, 0};
  int audio_[2] = {0, 0};
  LabProcess air_;
  LabProcess modem_[2];
};

// Free ports between 20000 and 49151: `count` of TCP (`udp` false) or
// UDP, all different (each is held while the next is taken).
std::vector<int> FreePorts(int count, bool udp);

}  // namespace vorn::radio
