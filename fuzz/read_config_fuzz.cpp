// ReadConfig on a configuration file made of the input.
//
// The working directory holds the directories DATA, BACKUP and PUBLIC, so
// that directory keywords can succeed as well as fail.  An end of the
// program (a directory that does not exist, a file that cannot be read) is
// a normal end for a configuration; after a normal return the settings must
// lie within the ranges the rest of the program relies on.
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/globals.h"
#include "harness.h"

using namespace vorn;

namespace {

void Expect(bool ok, const char* what) {
  if (!ok) fuzz::Finding(std::string("setting out of range after ReadConfig: ") + what);
}

bool IsPrefix(const Text& t) { return t.empty() || t.str().back() == '\\'; }

void CheckSettings() {
  Expect(IntfCount >= 0 && IntfCount <= 4, "IntfCount");
  for (int n = 1; n <= IntfCount; ++n) {
    const IntfRec& r = IntfTable[n];
    Expect(r.Kind == KindDED || r.Kind == KindBPQ || r.Kind == KindTTY || r.Kind == KindDRSI, "Kind");
    Expect(r.MaxUsers >= 1 && r.MaxUsers <= 10, "MaxUsers");
    Expect(r.Letter == 'A' + n - 1, "Letter");
    if (r.Kind == KindDED || r.Kind == KindTTY) Expect(r.Port >= 0, "Port");  // 0: not initialised
  }
  Expect(TNCOFF == (IntfCount <= 0), "TNCOFF");
  Expect(PollingEnabled == !TNCOFF, "PollingEnabled");
  Expect(RetryCount >= 1 && RetryCount <= 1000, "RetryCount");
  Expect(PcpaRetry >= 1 && PcpaRetry <= 10000, "PcpaRetry");
  Expect(BpqRetry >= 1 && BpqRetry <= 30000, "BpqRetry");
  Expect(JournalInterval >= 1 && JournalInterval <= 25, "JournalInterval");
  Expect(BackupInterval >= 0, "BackupInterval");
  Expect(BeaconInterval >= 0, "BeaconInterval");
  for (int i = 1; i <= 4; ++i) Expect(Widths[i] >= -1 && Widths[i] <= 20, "Widths");
  Expect(PrinterPort >= 0 && PrinterPort <= 2, "PrinterPort");
  Expect(PageCacheSlots >= 33 && PageCacheSlots <= 100000, "PageCacheSlots");
  Expect(IsPrefix(DbPath) && IsPrefix(IndexPath) && IsPrefix(BackupPath) && IsPrefix(JournalPath) &&
             IsPrefix(PublicPath),
         "a directory prefix without its backslash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  for (const char* d : {"DATA", "BACKUP", "PUBLIC"}) std::filesystem::create_directory(fuzz::Dir() + "/" + d);
  fuzz::WriteFile("VORNDATA.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    ReadConfig();
  } catch (const ProgramExit&) {
    return 0;  // a configuration may stop the start
  }
  CheckSettings();
  return 0;
}
