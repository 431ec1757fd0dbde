// Start-up: the start-up screen, the repair after an unclean stop, and the
// bring-up of every TNC interface (host mode, welcome text, autoexec
// commands, channels, call sign).
#include "core/startup.h"

#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "core/log.h"
#include "core/program.h"
#include "core/shutdown.h"
#include "entries/database.h"
#include "links/drivers.h"
#include "links/tnc.h"
#include "platform/platform.h"
#include "store/errors.h"

namespace vorn {

namespace {

// A TNC that refuses the number of channels is asked again with one less,
// at most this many times and never below one channel.
constexpr int kMaxChannelRefusals = 10;

const char* const kNotice[4] = {
    "This program is free for use by radio amateurs and emergency services.",
    "It may be copied and given away, but not sold, and only with this notice.",
    "It comes without any warranty: the authors accept no liability for any",
    "loss or damage, nor for traffic lost or delayed, from its use.",
};

Screen& Scr() { return *Plat().screen; }

// Sends the TNC commands of the interface's autoexec file on channel 0.
void RunAutoexec(const IntfRec& r) {
  const std::string name = r.AutoexecFile.str();
  if (!FileExists(name)) {
    Scr().WriteLn("Startup autoexec file " + name + " not found.  Using defaults.");
    return;
  }
  Scr().WriteLn("Startup autoexec file " + name + " found");
  LineReader in;
  int rc = in.Open(name);
  if (rc != 0) EndOnIoError(rc, name);
  std::string line;
  while (in.ReadLine(line)) {
    // Empty lines and whole-line comments send nothing; anything else is
    // sent up to its comment, blanks before the comment included.
    if (line.empty() || line[0] == CommentChar) continue;
    std::string cmd = line;
    std::size_t semi = cmd.find(CommentChar);
    if (semi != std::string::npos) cmd.resize(semi);
    CurChan = 0;
    SendTncCommand(cmd);
  }
  in.Close();
  if (in.Error() != 0) EndOnIoError(in.Error(), name);
}

// Tells the TNC how many channels may be connected, one less after each
// refusal.  Writes MaxUsers, TncCommand, TncResponse, TncResult.
void SetConnectableChannels(IntfRec& r) {
  int refusals = 0;
  for (;;) {
    TncCommand = "Y" + NumStr(r.MaxUsers);
    TncResult = tncio(CmdKind, TncCommand, TncResponse);
    if (TncResult == 0 || TncResult == 1) break;
    if (++refusals >= kMaxChannelRefusals) break;
    if (TncResult == 2) {
      if (r.MaxUsers <= 1) break;
      --r.MaxUsers;
    }
  }
}

}  // namespace

void StartupScreen() {
  Screen& scr = Scr();
  Plat().process->SetBreakCheck(false);
  scr.LowVideo();
  scr.Window(1, 1, Screen::kCols, Screen::kRows);
  scr.ClrScr();
  const std::string box(79, BoxHoriz);
  scr.WriteLn(box);
  scr.WriteLn("VORN/Data - VORN Radio Database for Emergency Response V 1.5");
  scr.WriteLn("Free for amateur radio and emergency service use; not for sale.");
  scr.WriteLn(box);
  scr.Window(1, 5, Screen::kCols, Screen::kRows);
  scr.WriteLn();
  for (const char* line : kNotice) scr.WriteLn(line);
  scr.WriteLn();
  ReaderPause(2000);
}

void BringUpInterface(int n) {
  CurIntf = static_cast<int16_t>(n);
  IntfRec& r = IntfTable[n];
  LogLine("Entering Host Mode...for interface " + std::string(1, r.Letter) + ", Name " + r.Name.str() +
          " defined with " + NumStr(r.MaxUsers) + " users, max.");
  if (StartupPrompt) {
    Scr().WriteLn();
    LogLine("Now turn on the TNC for interface " + std::string(1, r.Letter) +
            ", and press any key to begin host mode operation.");
    Keyboard& kb = *Plat().keyboard;
    if (kb.ReadKey() == 0 && !Plat().process->StopRequested()) kb.ReadKey();
  }
  const Driver* driver = DriverFor(r.Kind);
  if (driver != nullptr && driver->start != nullptr && !driver->start()) {
    // Not valid: the server runs on without it.
    LogLine("Interface " + std::string(1, r.Letter) + " is not valid; the server runs on without it.");
    r.Kind = KindNone;
    r.Callsign.clear();
    CurChan = -1;
    return;
  }
  WelcomeText = std::string("VORN/Data Emergency Response Database V1.5 Online...") + CR + LF + ">";
  CurChan = 0;
  if (driver != nullptr && driver->tnc_greets) {
    TncCmdLine = "U1 " + WelcomeText;
    SendTncCommand(TncCmdLine);
  }
  LogLine("Now executing TNC commands in autoexec file.");
  RunAutoexec(r);
  CurChan = 0;
  if (driver == nullptr || driver->fixed_call == nullptr) {
    SetConnectableChannels(r);
    LogLine(NumStr(r.MaxUsers) + " Connects available.");
    TncResult = tncio(CmdKind, "I", TncResponse);
    r.Callsign = TncResponse;
  } else {
    r.Callsign = driver->fixed_call;
  }
  LogLine("VORN/Data callsign for this port is now " + r.Callsign.str());
  ReaderPause(3000);
  LogLine(" ");
  LogLine(" ");
  CurChan = -1;
}

bool RepairAfterUncleanStop() {
  if (!DatabaseLeftOpen()) return false;
  LogLine("The database was not closed at the last stop (" + OpenMarkerName() + " found).");
  LogLine("Repairing the database...");
  if (!RepairDatabase()) {
    LogLine(
        "The database could not be repaired.  Correct the cause named above, then run vorndata --repair.");
    Plat().process->Exit(kRepairFailedExit);
  }
  LogLine("Database repaired.");
  return true;
}

void RepairFatalHook() {
  Scr().WriteLn("Repair failed: error " + NumStr(StoreError) + " " + StoreErrorText);
  Plat().process->Exit(kRepairFailedExit);
}

}  // namespace vorn
