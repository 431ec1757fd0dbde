// IMPORT and RAWIMPORT of a file made of the input, typed at the console
// and carried out as the keyboard handler does, into a fresh database.
//
// The first byte chooses: bit 0 RAWIMPORT instead of IMPORT; bit 1 the
// database already holds a few entries.  The rest is the file.  Afterwards
// no import may be left running and the database must be consistent.
#include <string>
#include <string_view>

#include "commands/interpreter.h"
#include "core/globals.h"
#include "entries/entry_input.h"
#include "entries/transfer.h"
#include "harness.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Begin();
  const uint8_t sel = data[0];
  fuzz::WriteFile("IMPORT.TXT", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    fuzz::OpenFreshDatabase();
    if (sel & 2)
      fuzz::StoreEntries({{"JONES", "N0", "", "", "SEEDED"},
                          {"SMITH", "N1", "", "", "SEEDED"},
                          {"JONES", "N2", "", "", "SEEDED"},
                          {"SMITH", "N3", "", "", "SEEDED"},
                          {"JONES", "N4", "", "", "SEEDED"}});
    CurChan = -1;
    ProcessLine((sel & 1) ? "RAWIMPORT IMPORT.TXT" : "IMPORT IMPORT.TXT");
    if (!Importing) fuzz::Finding("the import did not start");
    ImportFile();
    if (Importing) fuzz::Finding("the import was left running");
    fuzz::CloseAndCheck();
  } catch (const ProgramExit& e) {
    fuzz::Finding("the program ended with exit code " + std::to_string(e.code));
  }
  return 0;
}
