// The program body: start-up, the main loop until the sysop (or a signal)
// asks for the end, and the orderly shutdown; and the repair run.
#include "core/program.h"

#include "console/screen.h"
#include "core/config.h"
#include "core/globals.h"
#include "core/health.h"
#include "core/helpers.h"
#include "entries/database.h"
#include "entries/journal.h"
#include "links/recovery.h"
#include "platform/platform.h"
#include "store/errors.h"
#include "store/index.h"
#include "web/web.h"

namespace vorn {

std::vector<std::string> CommandLineArgs;

namespace {

Screen& Scr() { return *Plat().screen; }

}  // namespace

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
  // From here on a TNC that does not answer its first probes recovers in
  // steps while the others are served.
  AllowRecoveriesInSteps steps;
  DrawScreen();
  ShowChannels();
  StartWeb();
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
