// The program body: the start-up screen, defaults, configuration and
// database, the bring-up of every TNC interface, the main loop and the
// orderly shutdown.
#include "core/program.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "commands/reply.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "core/config.h"
#include "core/globals.h"
#include "core/health.h"
#include "core/helpers.h"
#include "entries/backup.h"
#include "entries/database.h"
#include "entries/journal.h"
#include "links/bpq.h"
#include "links/ded.h"
#include "links/polling.h"
#include "links/tnc.h"
#include "platform/platform.h"
#include "store/errors.h"
#include "store/index.h"

namespace vorn {

std::vector<std::string> CommandLineArgs;

namespace {

// How long an inner pass that follows an idle one waits at most: for a key,
// a watched handle or a timer, whichever comes first.  Long enough that an
// idle server sleeps in the kernel instead of spinning.
constexpr int kIdleWaitMs = 50;
constexpr int kInnerPasses = 9;
// A TNC that refuses the number of channels is asked again with one less,
// at most this many times and never below one channel.
constexpr int kMaxChannelRefusals = 10;
// Below this many units of 1024 bytes free after a backup the database
// becomes read only.
constexpr int32_t kMinFreeKB = 30;

const char* const kNotice[4] = {
    "This program is free for use by radio amateurs and emergency services.",
    "It may be copied and given away, but not sold, and only with this notice.",
    "It comes without any warranty: the authors accept no liability for any",
    "loss or damage, nor for traffic lost or delayed, from its use.",
};

Screen& Scr() { return *Plat().screen; }

// Turns a request from outside (a signal, the terminal closed, the end of
// batch input) into the same orderly end as Ctrl-F3.
void NoteStopRequest() {
  if (Plat().process->StopRequested()) ShutdownRequested = true;
}

// Reads a text file line by line, as a DOS text file: a line ends at CR LF,
// LF or CR, a Ctrl-Z ends the file, and a line keeps its first 255
// characters.  A read error is kept in `error`.
class LineReader {
 public:
  explicit LineReader(File& f) : file_(f) {}
  bool Next(Text& line) {
    std::string s;
    bool any = false;
    for (;;) {
      int c = Get();
      if (c < 0) {
        line = s;
        return any;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        if (Peek() == '\n') Get();
        break;
      }
      if (s.size() < Text::kMax) s.push_back(static_cast<char>(c));
    }
    line = s;
    return true;
  }
  int error = 0;

 private:
  int Peek() {
    if (pos_ >= len_ && !Fill()) return -1;
    return buf_[pos_];
  }
  int Get() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  bool Fill() {
    if (eof_) return false;
    std::size_t done = 0;
    int rc = file_.ReadAt(offset_, buf_, sizeof buf_, &done);
    if (rc != 0) {
      error = rc;
      eof_ = true;
      return false;
    }
    offset_ += static_cast<int64_t>(done);
    pos_ = 0;
    len_ = done;
    // A Ctrl-Z marks the end of a DOS text file.
    for (std::size_t i = 0; i < len_; ++i)
      if (buf_[i] == 26) {
        len_ = i;
        eof_ = true;
        break;
      }
    if (done == 0) eof_ = true;
    return len_ > 0;
  }
  File& file_;
  uint8_t buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
  int64_t offset_ = 0;
  bool eof_ = false;
};

// Closes the database file set; a member that is not open (a set that could
// not be made or reopened) is left alone rather than closed twice.  A set
// closed whole is marked closed; one that was not whole is left for the
// repair at the next start.
void CloseOpenDatabase() {
  bool all_open = DatF.IsOpen();
  for (int n = 1; n <= 4; ++n) all_open = all_open && FieldIndex(n)->Data.IsOpen();
  if (all_open) {
    CloseDatabase();
    RemoveOpenMarker();
    return;
  }
  if (DatF.IsOpen()) CloseFile(DatF);
  for (int n = 1; n <= 4; ++n)
    if (FieldIndex(n)->Data.IsOpen()) CloseIndex(*FieldIndex(n));
}

// An input error that nothing handles: reported with its number, which is
// also the exit code.  The database is closed first so that nothing of it is
// lost.
[[noreturn]] void EndOnIoError(int code, std::string_view name) {
  Scr().WriteLn("I/O error " + NumStr(code) + " reading " + std::string(name));
  CloseOpenDatabase();
  Plat().process->Exit(code);
  std::abort();  // not reached: Exit does not return
}

// Sends the TNC commands of the interface's autoexec file on channel 0.
void RunAutoexec(const IntfRec& r) {
  const std::string name = r.AutoexecFile.str();
  if (!FileExists(name)) {
    Scr().WriteLn("Startup autoexec file " + name + " not found.  Using defaults.");
    return;
  }
  Scr().WriteLn("Startup autoexec file " + name + " found");
  std::unique_ptr<File> f;
  int rc = Plat().files->Open(name, OpenMode::Read, &f);
  if (rc != 0) EndOnIoError(rc, name);
  LineReader in(*f);
  Text line;
  while (in.Next(line)) {
    // Empty lines and whole-line comments send nothing; anything else is
    // sent up to its comment, blanks before the comment included.
    if (line.empty() || line[0] == CommentChar) continue;
    std::string cmd = line.str();
    std::size_t semi = cmd.find(CommentChar);
    if (semi != std::string::npos) cmd.resize(semi);
    CurChan = 0;
    SendTncCommand(cmd);
  }
  f->Close();
  if (in.error != 0) EndOnIoError(in.error, name);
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

void InnerPassStep() {
  // A pass after one that got nothing done first waits a little for a key,
  // so that an idle server sleeps instead of spinning.
  bool idle = !PassActivity;
  PassActivity = false;
  if (idle) {
    Poller& wait = *Plat().poller;
    wait.WaitUntil(wait.NowUs() + kIdleWaitMs * 1000);
  }
  NoteStopRequest();

  CurIntf = ShownIntf;
  SysopKeys();
  if (!TNCOFF) {
    if (PollingEnabled) {
      for (int16_t n = 1; n <= IntfCount; ++n) {
        CurIntf = n;
        PollInterface();
      }
    } else {
      int16_t now = SecOfHour();
      if (now - PollStopSec > 10) {
        PollingEnabled = true;
        LogLine("Polling restarted.");
      }
      if (now - PollStopSec < 0) PollStopSec = now;  // the hour has turned
    }
  }
  CurIntf = ShownIntf;
  ++InnerPass;
  NoteStopRequest();
}

void BeaconStep() {
  if (BeaconInterval <= 0 || TNCOFF) return;
  int16_t now = MinOfDay();
  if (now - LastBeaconMin > BeaconInterval) {
    LastBeaconMin = now;
    for (int16_t n = 1; n <= IntfCount; ++n) {
      CurIntf = n;
      SendUnproto(BeaconText);
    }
    CurIntf = ShownIntf;
  }
  if (now - LastBeaconMin < 0) LastBeaconMin = now;  // midnight has passed
}

void BackupStep() {
  if (BackupInterval <= 0 || EntriesSinceBackup < BackupInterval) return;
  EntriesSinceBackup = 0;
  MakeBackup();
  int64_t free_bytes = Plat().files->FreeBytes();
  int64_t kb = free_bytes < 0 ? 0 : free_bytes / 1024;
  if (kb > std::numeric_limits<int32_t>::max()) kb = std::numeric_limits<int32_t>::max();
  DiskFreeKB = static_cast<int32_t>(kb);
  if (DiskFreeKB < kMinFreeKB) SetDegraded();
}

// The start-up check: a set left open by the last run (no shutdown: a power
// cut, a kill, a fatal error) is repaired before it is opened.  True when a
// repair ran; a repair that fails ends the program, since the set cannot be
// trusted.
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

// A fatal store error during a --repair run ends it as a failed repair.
void RepairFatalHook() {
  Scr().WriteLn("Repair failed: error " + NumStr(StoreError) + " " + StoreErrorText);
  Plat().process->Exit(kRepairFailedExit);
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

// Reads and writes CurIntf, CurChan, the slot of interface n, TncCmdLine,
// TncCommand, TncResponse, TncResult, WelcomeText.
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
  switch (r.Kind) {
    case KindBPQ:
      BpqStart();
      BpqStart();
      break;
    case KindDED:
      DedStart();
      break;
    case KindDRSI:
      DrsiStart();
      break;
    default:
      break;
  }
  WelcomeText = std::string("VORN/Data Emergency Response Database V1.5 Online...") + CR + LF + ">";
  CurChan = 0;
  if (r.Kind == KindDED || r.Kind == KindDRSI) {
    TncCmdLine = "U1 " + WelcomeText;
    SendTncCommand(TncCmdLine);
  }
  LogLine("Now executing TNC commands in autoexec file.");
  RunAutoexec(r);
  CurChan = 0;
  if (r.Kind != KindBPQ) {
    SetConnectableChannels(r);
    LogLine(NumStr(r.MaxUsers) + " Connects available.");
    TncResult = tncio(CmdKind, "I", TncResponse);
    r.Callsign = TncResponse;
  } else {
    r.Callsign = "SWITCH";
  }
  LogLine("VORN/Data callsign for this port is now " + r.Callsign.str());
  ReaderPause(3000);
  LogLine(" ");
  LogLine(" ");
  CurChan = -1;
}

// Reads and writes the run state of the loop (InnerPass, PollingEnabled,
// PollStopSec, LastBeaconMin, EntriesSinceBackup, DiskFreeKB,
// RecoverBackupArmed, ShutdownRequested, CurIntf).
void MainLoopCycle() {
  InnerPass = 1;
  do {
    InnerPassStep();
  } while (InnerPass <= kInnerPasses && !ShutdownRequested);
  RecoverBackupArmed = true;
  BeaconStep();
  CurIntf = ShownIntf;
  RefreshStatus();
  BackupStep();
}

void Shutdown() {
  DTJ();
  CloseOpenDatabase();
  Scr().Window(1, 1, Screen::kCols, Screen::kRows);
  Scr().ClrScr();
  LogLine("VORN/Data ends...");
}

int RunProgram(const std::vector<std::string>& args) {
  CommandLineArgs = args;
  InitStore();
  StartupScreen();
  ApplyDefaults();
  Scr().WriteLn("VORN/Data running.");
  ReaderPause(2000);
  ReadConfig();
  ReaderPause(2000);
  if (PageCacheSlots != DefaultCacheSlots) InitStore(PageCacheSlots);
  const bool repaired = RepairAfterUncleanStop();
  OpenDatabase();
  if (repaired)
    AppendJournalLine(CommentChar + std::string(" Database repaired after a stop without shutdown, at ") +
                      TimeHHMM() + " on " + DayText());
  ReaderPause(2000);
  Scr().WriteLn();
  Scr().WriteLn();
  if (IntfCount < 1 || IntfCount > 4) {
    Scr().WriteLn("Note-no interfaces are valid. IFs= " + NumStr(IntfCount));
    TNCOFF = true;
  }
  if (TNCOFF) {
    Scr().WriteLn("VORN/Data running with no TNC support.");
  } else {
    for (int n = 1; n <= IntfCount; ++n) BringUpInterface(n);
  }
  DrawScreen();
  ShowChannels();
  LastBeaconMin = MinOfDay();
  LastBackupSec = SecOfHour();
  ReplyText.clear();
  FatalHook = SevereErrorHook;
  while (!ShutdownRequested) MainLoopCycle();
  Shutdown();
  return 0;
}

int RunRepair(const std::vector<std::string>& args) {
  CommandLineArgs = args;
  InitStore();
  ApplyDefaults();
  Scr().WriteLn("VORN/Data database repair.");
  ReadConfig();
  if (PageCacheSlots != DefaultCacheSlots) InitStore(PageCacheSlots);
  FatalHook = RepairFatalHook;
  bool ok = RepairDatabase();
  FatalHook = nullptr;
  Scr().WriteLn(ok ? "Repair complete: the database is sound." : "Repair failed: the database is not sound.");
  return ok ? 0 : kRepairFailedExit;
}

}  // namespace vorn
