// The orderly end: the journal lines still collected, the database file
// set closed (and marked closed), the screen cleared.
#include "core/shutdown.h"

#include <cstdlib>
#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/log.h"
#include "entries/database.h"
#include "entries/journal.h"
#include "links/inproc_slots.h"
#include "platform/platform.h"
#include "web/web.h"

namespace vorn {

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

[[noreturn]] void EndOnIoError(int code, std::string_view name) {
  Plat().screen->WriteLn("I/O error " + NumStr(code) + " reading " + std::string(name));
  CloseOpenDatabase();
  Plat().process->Exit(code);
  std::abort();  // not reached: Exit does not return
}

void Shutdown() {
  // Network users and radio links of in-process TNCs end with the program.
  StopRadios();
  StopWeb();
  DTJ();
  CloseOpenDatabase();
  Screen& scr = *Plat().screen;
  scr.Window(1, 1, Screen::kCols, Screen::kRows);
  scr.ClrScr();
  LogLine("VORN/Data ends...");
}

}  // namespace vorn
