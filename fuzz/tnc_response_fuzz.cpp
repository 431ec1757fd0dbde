// The host-mode response reader fed a hostile TNC: the main loop runs
// against an interface whose every answer comes from the input.
//
// Input: one selector byte, then answers.  Each answer is a length byte and
// that many bytes; it is released to the host when the host has sent
// something since the previous one and has read everything released
// before (a TNC answers requests), so an answer of length 0 is a TNC that
// stays silent.  When the answers run out, the program is asked to stop,
// as on Ctrl-Break, and the loop must come to its orderly end.
//   selector bits 0-1  the interface: 0 and 3 a DED TNC on a serial port
//                      (TNCIOMB), 1 a packet switch, 2 an adapter driver
//                      (byte streams)
//   bit 2              bring the interface up first (host mode, Y, I)
//   bits 3-4           access mode of channel 1
//   bit 5              log every line
//   bit 6              a beacon every minute
// Afterwards the database must be consistent: no answer of a TNC may
// corrupt the store or end the program.
#include <deque>
#include <string>
#include <string_view>

#include "core/globals.h"
#include "core/program.h"
#include "entries/journal.h"
#include "harness.h"

using namespace vorn;

namespace {

// The TNC: answers cut from the input, released one by one as described
// above.  Serves both the serial port and the byte streams.
class ScriptedTnc : public SerialPorts, public ByteStreams {
 public:
  void Load(std::string_view answers) {
    input_ = answers;
    ready_.clear();
    host_sent_ = false;
    ever_sent_ = false;
  }
  // False while the transport of the interface has sent nothing at all (a
  // transport not built yet answers without asking).
  bool EverSent() const { return ever_sent_; }

  // SerialPorts
  bool Present(int) override { return true; }
  void Init(int, uint8_t) override {}
  bool InitFast(int, int) override { return true; }
  void Send(int, uint8_t) override { host_sent_ = ever_sent_ = true; }
  uint8_t Receive(int) override {
    if (ready_.empty()) return 0;
    uint8_t b = ready_.front();
    ready_.pop_front();
    return b;
  }
  bool Status(int, int) override { return Available(); }
  void SetDevice(int, const std::string&) override {}

  // ByteStreams
  bool Receive(uint8_t, uint8_t* byte, int) override {
    if (!Available()) return false;
    *byte = Receive(0);
    return true;
  }
  bool Send(uint8_t, uint8_t) override {
    host_sent_ = ever_sent_ = true;
    return true;
  }
  void SetEndpoint(uint8_t, const std::string&) override {}

 private:
  bool Available() {
    if (!ready_.empty()) return true;
    if (input_.empty()) {
      fuzz::World().process.stop = true;  // nothing more to say: the sysop stops the program
      return false;
    }
    if (!host_sent_) return false;
    host_sent_ = false;
    std::size_t n = static_cast<uint8_t>(input_[0]);
    input_.remove_prefix(1);
    n = std::min(n, input_.size());
    ready_.insert(ready_.end(), input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    input_.remove_prefix(n);
    return !ready_.empty();
  }

  std::string_view input_;
  std::deque<uint8_t> ready_;
  bool host_sent_ = false;
  bool ever_sent_ = false;
};

ScriptedTnc& Tnc() {
  static ScriptedTnc* tnc = [] {
    auto* t = new ScriptedTnc;
    fuzz::World();  // the platform first
    Plat().serial = t;
    Plat().streams = t;
    return t;
  }();
  return *tnc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ScriptedTnc& tnc = Tnc();
  fuzz::Begin();
  const uint8_t sel = data[0];
  tnc.Load(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  static const IntfKind kKinds[4] = {KindDED, KindBPQ, KindDRSI, KindDED};
  IntfCount = 1;
  IntfRec& r = IntfTable[1];
  r.Name = "NET1";
  r.Kind = kKinds[sel & 3];
  r.Port = 1;
  r.Baud = 9600;
  r.MaxUsers = 4;
  r.Callsign = "VORN-1";
  r.ChanMode[1] = static_cast<AccessMode>((sel >> 3) & 3);
  TNCOFF = false;
  PollingEnabled = true;
  ShownIntf = 1;
  LogAll = (sel & 0x20) != 0;
  if (sel & 0x40) {
    BeaconInterval = 1;
    BeaconText = "VORN/DATA BEACON";
  }
  try {
    fuzz::OpenFreshDatabase();
    if (sel & 0x04) BringUpInterface(1);
    CurChan = -1;
    // A cycle polls every channel nine times and takes at least that many
    // answers (a length byte each), so the input runs out long before the
    // bound, which only guards the target against a loop that takes none.
    for (int cycle = 0; cycle < 500 && !ShutdownRequested; ++cycle) {
      MainLoopCycle();
      if (!tnc.EverSent()) break;
    }
    if (!ShutdownRequested && tnc.EverSent()) fuzz::Finding("the main loop did not come to its end");
    DTJ();
    fuzz::CloseAndCheck();
  } catch (const ProgramExit& e) {
    fuzz::Finding("the program ended with exit code " + std::to_string(e.code));
  }
  return 0;
}
