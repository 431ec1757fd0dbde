// ProcessLine on user channels and at the console, with a fresh database.
//
// The input is a sequence of lines separated by LF.  The first byte of each
// line chooses where it is typed, the rest is the line:
//   bits 0-3  0: the console (ProcessLine); 1..11: channel 0..10 of the
//             interface; 12..15: typed on the console's keyboard, where a
//             NUL and a scan code is a function key (F1 backup, F2 modes,
//             F7/F8 reports, ...)
//   bit 4     interface A or B (both DED TNCs with stations connected)
//   bits 5-6  access mode of that channel, exclusive-or 2 (so "@" is the
//             console, "B".."K" channels 1..10 of interface A in full
//             access, "R".."U" channels 1..4 of B, "L" the keyboard)
//   bit 7     remote delete allowed on that interface
// A console IMPORT is carried out at once, as the keyboard handler does.
// After the last line the set is closed and checked: any inconsistency, a
// crash, a sanitizer report or an end of the program is a finding.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "console/keyboard.h"
#include "core/globals.h"
#include "entries/entry_input.h"
#include "entries/transfer.h"
#include "harness.h"
#include "support/fake_tnc.h"

using namespace vorn;

namespace {

void SetUpInterfaces(FakeTnc& a, FakeTnc& b) {
  FakePlatform& f = fuzz::World();
  IntfCount = 2;
  for (int n = 1; n <= 2; ++n) {
    IntfRec& r = IntfTable[n];
    r.Name = n == 1 ? "NET1" : "NET2";
    r.Kind = KindDED;
    r.Port = static_cast<int16_t>(n);
    r.Baud = 9600;
    r.MaxUsers = n == 1 ? 10 : 4;
    r.Callsign = n == 1 ? "VORN-1" : "VORN-2";
  }
  TNCOFF = false;
  PollingEnabled = true;
  ShownIntf = 1;
  a.AttachSerial(f.serial, 0);
  b.AttachSerial(f.serial, 1);
  const char* calls[] = {"",      "Q1AAA", "Q1BBB-1", "Q2CCC", "Q3DDD-15", "Q4EEE",
                         "Q5FFF", "Q6GGG", "Q7HHH",   "Q8III", ""};
  for (int ch = 1; ch <= 9; ++ch) a.Connect(ch, calls[ch], false);
  for (int ch = 1; ch <= 3; ++ch) b.Connect(ch, std::string(calls[ch]) + "X", false);
}

void Seed() {
  fuzz::StoreEntries({{"SMITH", "JOHN", "DENVER", "OK", "<Q1AAA> ALL WELL"},
                      {"JONES", "MARY", "BOULDER", "HURT", "<SYSOP> NEEDS HELP"},
                      {"SMITH", "ANN", "", "", ""}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  std::filesystem::create_directory(fuzz::Dir() + "/PUB");
  fuzz::WriteFile("PUB/INFO", "Shelter at the school gym.\r\nWater at the fire hall.\r\n");
  fuzz::WriteFile("SECRET.TXT", "not public\r\n");
  FakeTnc a(10), b(4);
  SetUpInterfaces(a, b);
  PublicPath = "PUB\\";
  try {
    fuzz::OpenFreshDatabase();
    Seed();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (!in.empty()) {
      std::size_t nl = in.find('\n');
      std::string_view raw = in.substr(0, nl);
      in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
      if (raw.empty()) continue;
      const uint8_t sel = static_cast<uint8_t>(raw[0]);
      const std::string line(raw.substr(1));
      const int where = sel & 0x0F;
      const int16_t chan = static_cast<int16_t>(where - 1);
      const int16_t intf = static_cast<int16_t>(1 + ((sel >> 4) & 1));
      const int16_t top = IntfTable[intf].MaxUsers;
      IntfTable[intf].RemoteDelete = (sel & 0x80) != 0;
      if (where >= 12) {
        CurIntf = ShownIntf;
        CurChan = -1;
        fuzz::World().keyboard.Type(line + "\r");
        SysopKeys();
        fuzz::World().keyboard.keys.clear();
        ShutdownRequested = false;
      } else if (chan < 0) {
        CurIntf = ShownIntf;
        CurChan = -1;
        ProcessLine(line);
        CurChan = -1;
        if (Importing) ImportFile();
      } else {
        CurIntf = intf;
        CurChan = chan > top ? top : chan;
        IntfTable[intf].ChanMode[CurChan] = static_cast<AccessMode>(((sel >> 5) & 3) ^ 2);
        ProcessLine(line);
        FlushReply();
        IntfTable[intf].ChanMode[CurChan] = ModeFull;
        CurChan = -1;
      }
      if (Importing) fuzz::Finding("an import was left running");
    }
    fuzz::CloseAndCheck();
  } catch (const ProgramExit& e) {
    fuzz::Finding("the program ended with exit code " + std::to_string(e.code));
  }
  return 0;
}
