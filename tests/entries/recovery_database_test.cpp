// A database set left open by a crash: the marker that tells of it, the
// repair at start-up and by command, acknowledgements that come only after
// the data is on disk, and backups that never leave half a copy.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "core/globals.h"
#include "core/program.h"
#include "entries/backup.h"
#include "entries/database.h"
#include "entries/transfer.h"
#include "platform/fault_files.h"
#include "store/errors.h"
#include "store/index.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

constexpr uint8_t kCtrlF3 = 0x60;

class RecoveryTest : public DatabaseTest {
 protected:
  RecoveryTest() : faults(fake.real_files.get()) { fake.UseFiles(&faults); }
  ~RecoveryTest() override {
    faults.Reset();
    CloseSet();  // while the wrapper still stands
    fake.UseFiles(fake.real_files.get());
    FatalHook = nullptr;
  }

  // What a kill does: the process is gone, its cached index pages and the
  // headers it meant to write at close are lost; what it wrote is on disk.
  void Crash() {
    InitStore(DefaultCacheSlots);  // drops every cached page unwritten
    DatF.file.reset();
    for (int n = 1; n <= 4; ++n) {
      FieldIndex(n)->Data.file.reset();
      FieldIndex(n)->CacheId = 0;
    }
    set_open_ = false;
  }

  // The record number an acknowledged entry was given ("#n." in the reply).
  int32_t Enter(const std::string& line) {
    ClearLines();
    Console(line);
    for (const std::string& l : Lines()) {
      std::size_t at = l.find(": data input accepted, #");
      if (at != std::string::npos) return std::stoi(l.substr(at + 24));
    }
    ADD_FAILURE() << "no acknowledgement for " << line;
    return 0;
  }

  // A set after a crash: 100 entries, three deleted before a backup wrote
  // their free chain into the header, two of them reused after it, one
  // entry updated and one deleted.  `expected` holds field 1 of every entry
  // that was acknowledged and not deleted.
  void CrashedSet(std::map<int32_t, std::string>& expected) {
    OpenSet();
    for (int i = 1; i <= 100; ++i)
      expected[Enter("K" + std::to_string(i) + ",B,C,D,M")] = "K" + std::to_string(i);
    for (int32_t r : {10, 20, 30}) {
      Console("D " + std::to_string(r));
      expected.erase(r);
    }
    MakeBackup();
    for (const char* k : {"NEW1", "NEW2"}) expected[Enter(std::string(k) + ",B,C,D,M")] = k;
    Console("#5,1=CHANGED");
    expected[5] = "CHANGED";
    Console("D 40");
    expected.erase(40);
    Crash();
  }

  // Every expected entry is in the data file and found through index 1.
  void ExpectEntries(const std::map<int32_t, std::string>& expected) {
    EXPECT_EQ(RecordsInUse(DatF), static_cast<int32_t>(expected.size()));
    for (const auto& [recno, f1] : expected) {
      EXPECT_EQ(Get(recno).Status, 0) << recno;
      EXPECT_EQ(Get(recno).Field1.str(), f1) << recno;
      int32_t ref = 0;
      std::string key = f1;
      FindOnField(1, ref, key);
      EXPECT_TRUE(StoreOK) << f1;
      EXPECT_EQ(ref, recno) << f1;
    }
  }

  bool HasLineStarting(const std::string& start) const {
    return std::any_of(Lines().begin(), Lines().end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  FaultFileSystem faults;
};

TEST_F(RecoveryTest, MarkerExistsWhileTheSetIsOpen) {
  EXPECT_FALSE(DatabaseLeftOpen());
  OpenSet();
  EXPECT_TRUE(dir.Exists("VORNDATA.OPN"));
  EXPECT_TRUE(DatabaseLeftOpen());
  MakeBackup();  // closes and reopens the set: still open as a whole
  EXPECT_TRUE(DatabaseLeftOpen());
  Shutdown();
  set_open_ = false;
  EXPECT_FALSE(dir.Exists("VORNDATA.OPN"));

  // A set that is not whole at the end is left to the repair.
  OpenSet();
  CloseIndex(F2INDEX);
  Shutdown();
  set_open_ = false;
  EXPECT_TRUE(DatabaseLeftOpen());
}

// The fault of the old design: after the crash the header names record 30
// as free, though it holds an acknowledged entry again.  Opened as it is, the
// set stops before anything is overwritten; repaired, it holds every
// acknowledged entry, and new entries go to records that are really free.
TEST_F(RecoveryTest, RepairKeepsEveryAcknowledgedEntry) {
  std::map<int32_t, std::string> expected;
  CrashedSet(expected);
  ASSERT_EQ(expected.count(30), 1u);
  ASSERT_TRUE(DatabaseLeftOpen());

  int code = -1;
  try {
    OpenFile(DatF, ".\\VORNDATA.DAT", EntryRecSize);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(StoreError, ErrDamaged);
  ResetStoreErrors();

  ClearLines();
  ASSERT_TRUE(RepairDatabase());
  EXPECT_TRUE(
      HasLine("Repair: .\\VORNDATA.DAT: 98 entries kept, 2 free records chained (the header said 3), "
              "2 links rewritten."))
      << testing::PrintToString(Lines());
  for (const char* n : {"F1INDEX", "F2INDEX", "F3INDEX", "F4INDEX"})
    EXPECT_TRUE(HasLine(std::string("Repair: ") + n + " rebuilt from .\\VORNDATA.DAT: 98 keys."));
  EXPECT_TRUE(HasLine("Repair: check passed: 98 entries, four indexes sound."));
  EXPECT_FALSE(DatabaseLeftOpen());
  EXPECT_EQ(CheckSet(), "");

  OpenSet();
  ExpectEntries(expected);
  // The freed records 10 and 40, then the end of the file.
  EXPECT_EQ(Enter("A,B,C,D,M"), 10);
  EXPECT_EQ(Enter("A,B,C,D,M"), 40);
  EXPECT_EQ(Enter("A,B,C,D,M"), 101);
  CloseSet();
  EXPECT_EQ(CheckSet(), "");
}

// A record being added when the machine stopped: only part of it reached
// the file, or the file grew by zero bytes.  Neither was acknowledged.
TEST_F(RecoveryTest, IncompleteAndBlankRecordsBecomeFree) {
  OpenSet();
  for (int i = 1; i <= 3; ++i) Enter("K" + std::to_string(i) + ",B,C,D,M");
  Crash();
  std::string data = dir.Read("VORNDATA.DAT");
  data += std::string(EntryRecSize, '\0');                // record 4: blank
  data += std::string(EntryRecSize, '\0').substr(0, 60);  // record 5: 60 bytes
  dir.Write("VORNDATA.DAT", data);

  ClearLines();
  ASSERT_TRUE(RepairDatabase());
  EXPECT_TRUE(
      HasLine("Repair: the last record of .\\VORNDATA.DAT was incomplete (60 bytes); it was made a free "
              "record."));
  EXPECT_TRUE(HasLine("Repair: 1 blank records were made free records."));
  EXPECT_TRUE(HasLineStarting("Repair: .\\VORNDATA.DAT: 3 entries kept, 2 free records chained"));
  EXPECT_EQ(CheckSet(), "");
  OpenSet();
  EXPECT_EQ(Enter("A,B,C,D,M"), 4);
}

TEST_F(RecoveryTest, StartAfterACrashRepairsFirst) {
  std::map<int32_t, std::string> expected;
  CrashedSet(expected);
  ClearLines();
  fake.keyboard.Press(kCtrlF3);
  EXPECT_EQ(RunProgram({}), 0);
  auto at = [&](const std::string& line) {
    return std::find(Lines().begin(), Lines().end(), line) - Lines().begin();
  };
  auto found = at("The database was not closed at the last stop (.\\VORNDATA.OPN found).");
  auto repaired = at("Database repaired.");
  auto opened = at("Index files enabled for fields: 1 2 3 4.");
  EXPECT_LT(found, repaired);
  EXPECT_LT(repaired, opened);
  EXPECT_LT(opened, static_cast<long>(Lines().size()));
  EXPECT_NE(dir.Read("VORNDATA.JRN").find("; Database repaired after a stop without shutdown, at "),
            std::string::npos);
  // The orderly end closed the set.
  EXPECT_FALSE(DatabaseLeftOpen());
  EXPECT_EQ(CheckSet(), "");
  OpenSet();
  ExpectEntries(expected);
}

TEST_F(RecoveryTest, RepairThatCannotReadTheDataStopsTheStart) {
  OpenSet();
  Enter("A,B,C,D,M");
  Crash();
  faults.FailRead(1, 100, "VORNDATA.DAT", -1);
  ClearLines();
  int code = -1;
  try {
    RunProgram({});
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, kRepairFailedExit);
  EXPECT_TRUE(HasLine("Repair: .\\VORNDATA.DAT could not be repaired: Disk read error"));
  EXPECT_TRUE(
      HasLine("The database could not be repaired.  Correct the cause named above, then run vorndata "
              "--repair."));
  EXPECT_TRUE(DatabaseLeftOpen());
}

TEST_F(RecoveryTest, RepairCommand) {
  std::map<int32_t, std::string> expected;
  CrashedSet(expected);
  ClearLines();
  EXPECT_EQ(RunRepair({}), 0);
  EXPECT_EQ(Lines().front(), "VORN/Data database repair.");
  EXPECT_EQ(Lines().back(), "Repair complete: the database is sound.");
  EXPECT_FALSE(DatabaseLeftOpen());

  // A sound set without a marker is rebuilt all the same.
  ClearLines();
  EXPECT_EQ(RunRepair({}), 0);
  EXPECT_TRUE(HasLine("Repair: check passed: 98 entries, four indexes sound."));

  // A store error during the repair ends it as a failed repair.
  faults.FailOpen("F3INDEX", 5, true);
  int code = -1;
  try {
    RunRepair({});
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, kRepairFailedExit);
  EXPECT_TRUE(HasLineStarting("Repair failed: error 5 "));
  DatF.file.reset();
  faults.Reset();
  ResetStoreErrors();
  InitStore();

  // No data file: nothing to repair, and nothing is made.
  for (const char* f : {"VORNDATA.DAT", "F1INDEX.NDX", "F2INDEX.NDX", "F3INDEX.NDX", "F4INDEX.NDX"})
    std::filesystem::remove(dir.path() + "/" + f);
  ClearLines();
  EXPECT_EQ(RunRepair({}), 0);
  EXPECT_TRUE(HasLine("Repair: .\\VORNDATA.DAT not found - nothing to repair."));
  EXPECT_FALSE(dir.Exists("VORNDATA.DAT"));
}

// Every change a user is told about is synced first: when the sync fails,
// the change is not acknowledged (the store stops instead).
TEST_F(RecoveryTest, ChangesAreSyncedBeforeTheyAreAcknowledged) {
  OpenSet();
  for (int i = 1; i <= 4; ++i) Console("A,B,C,D,M" + std::to_string(i));
  struct Case {
    const char* line;
    const char* failing_line;  // the same change, made while syncs fail
    const char* ack;
  };
  const Case cases[] = {
      {"E,F,G,H,M", "I,J,K,L,M", ": data input accepted, #"},
      {"#1,2=Z", "#2,2=Y", " has been updated to"},
      {"D 3", "D 4", " has been deleted."},
  };
  auto acknowledged = [&](const Case& c) {
    return std::any_of(Lines().begin(), Lines().end(),
                       [&](const std::string& l) { return l.find(c.ack) != std::string::npos; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int before = faults.counters().syncs;
    ClearLines();
    Console(c.line);
    EXPECT_EQ(faults.counters().syncs, before + 1);
    EXPECT_TRUE(acknowledged(c));

    ResetStoreErrors();
    faults.FailSync(101, "VORNDATA.DAT");
    ClearLines();
    int code = -1;
    try {
      Console(c.failing_line);
    } catch (const ProgramExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(StoreError, 101);
    EXPECT_FALSE(acknowledged(c));
    faults.Reset();
    ResetStoreErrors();
  }
}

TEST_F(RecoveryTest, ImportSyncsOnceAtItsEnd) {
  OpenSet();
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "5,1200,K" + std::to_string(i) + ",B,C,D,M\r\n";
  dir.Write("IN.TXT", text);
  int before = faults.counters().syncs;
  Console("IMPORT IN.TXT");
  ImportFile();
  EXPECT_TRUE(HasLine("File imported."));
  EXPECT_EQ(RecordsInUse(DatF), 40);
  EXPECT_EQ(faults.counters().syncs, before + 1);
}

// A backup never leaves part of a copy under a .BAK name: the copy is made
// under another name and put in place once it is whole and synced.
TEST_F(RecoveryTest, FailedBackupKeepsThePreviousCopies) {
  std::filesystem::create_directory(dir.path() + "/bak");
  BackupPath = "BAK\\";
  OpenSet();
  for (int i = 1; i <= 300; ++i) Enter("K" + std::to_string(i) + ",B,C,D,M");
  int renames = faults.counters().renames;
  MakeBackup();
  EXPECT_EQ(faults.counters().renames, renames + 5);
  const std::string good = dir.Read("bak/VORNDATA.BAK");
  EXPECT_EQ(good, dir.Read("VORNDATA.DAT"));

  for (int i = 1; i <= 300; ++i) Enter("L" + std::to_string(i) + ",B,C,D,M");
  faults.FailWrite(3, 101, "VORNDATA.BAK");
  ClearLines();
  MakeBackup();
  EXPECT_TRUE(
      HasLine("Backup: error writing BAK\\VORNDATA.BAK: Disk write error - BAK\\VORNDATA.BAK left as it "
              "was"));
  EXPECT_EQ(Lines().back(), "Backup failed: the copies named above are missing or out of date.");
  EXPECT_EQ(dir.Read("bak/VORNDATA.BAK"), good);
  // The indexes were copied; no temporary file is left behind.
  EXPECT_EQ(dir.Read("bak/F1INDEX.BAK"), dir.Read("F1INDEX.NDX"));
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/bak"))
    EXPECT_EQ(e.path().extension(), ".BAK") << e.path();
}

}  // namespace
}  // namespace vorn
