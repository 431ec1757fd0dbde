// Backups of a real database set: the copies, the journal remark, the
// reopened set, and what a failing disk does.
#include <filesystem>

#include "core/globals.h"
#include "core/health.h"
#include "core/program.h"
#include "entries/backup.h"
#include "entries/database.h"
#include "platform/fault_files.h"
#include "store/checker.h"
#include "store/errors.h"
#include "store/index.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

const char* const kIndexes[] = {"F1INDEX", "F2INDEX", "F3INDEX", "F4INDEX"};

class BackupSet : public DatabaseTest {
 protected:
  BackupSet() : files(fake.real_files.get()) {
    fake.UseFiles(&files);
    InitStore();
    std::filesystem::create_directory(dir.path() + "/bak");
    BackupPath = "BAK\\";
    fake.clock.Set(1990, 3, 15, 10, 15, 42);
  }
  // The five files and their copies, as pairs of native names.
  static std::vector<std::pair<std::string, std::string>> Pairs() {
    std::vector<std::pair<std::string, std::string>> p;
    for (const char* n : kIndexes) p.emplace_back(std::string(n) + ".NDX", std::string("bak/") + n + ".BAK");
    p.emplace_back("VORNDATA.DAT", "bak/VORNDATA.BAK");
    return p;
  }
  int32_t FindField1(const std::string& value) {
    int32_t ref = 0;
    std::string key = value;
    FindOnField(1, ref, key);
    return StoreOK ? ref : 0;
  }

  FaultFileSystem files;
};

TEST_F(BackupSet, CopiesAreExactAndTheSetWorksAfterwards) {
  OpenSet();
  // More than 32768 bytes of data file, so the copy takes several reads.
  for (int i = 1; i <= 400; ++i)
    Store("CALL" + std::to_string(i), "CITY" + std::to_string(i % 7), "OK", "U" + std::to_string(i % 3),
          "MSG");
  Console("D 17");
  ClearLines();
  MakeBackup();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Backup in progress...", "Backup complete."}));
  EXPECT_EQ(LastBackupSec, 942);

  for (const auto& [source, copy] : Pairs()) {
    SCOPED_TRACE(source);
    std::string bytes = dir.Read(source);
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_EQ(dir.Read(copy), bytes);
  }
  EXPECT_GT(dir.Read("VORNDATA.DAT").size(), 32768u);

  // The copies are a consistent set on their own: free chain, trees and
  // keys agree with the copied data file.
  CheckReport data = CheckDataFile("BAK\\VORNDATA.BAK", EntryRecSize);
  EXPECT_TRUE(data.ok()) << JoinFindings(data);
  EXPECT_EQ(data.records_in_use, 399);
  for (int n = 1; n <= 4; ++n) {
    auto key_of = [n](const uint8_t* rec, std::string* key) {
      *key = DecodeEntry(rec).Field(n).str();
      return true;
    };
    CheckReport ix = CheckIndexFile(std::string("BAK\\") + kIndexes[n - 1] + ".BAK", 20, true,
                                    "BAK\\VORNDATA.BAK", EntryRecSize, key_of);
    EXPECT_TRUE(ix.ok()) << kIndexes[n - 1] << ": " << JoinFindings(ix);
    EXPECT_EQ(ix.keys, 399);
  }

  // The journal has the remark; entries made afterwards are found.
  std::string journal = dir.Read("VORNDATA.JRN");
  EXPECT_EQ(journal.substr(journal.size() - 23), "; Last backup at 1015\r\n");
  Console("NEWCALL,X,Y,Z,AFTER");
  EXPECT_EQ(FindField1("NEWCALL"), 17);  // the deleted record is reused
  EXPECT_EQ(FindField1("CALL400"), 400);
}

TEST_F(BackupSet, FreshSetCopiesOneRecordFiles) {
  OpenSet();
  MakeBackup();
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/bak/VORNDATA.BAK"), 177u);
  for (const char* n : kIndexes)
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/bak/" + n + ".BAK"), 1861u) << n;
}

TEST_F(BackupSet, EveryBackupAddsItsRemark) {
  OpenSet();
  MakeBackup();
  fake.clock.Set(1990, 3, 15, 11, 2, 0);
  MakeBackup();
  std::string journal = dir.Read("VORNDATA.JRN");
  EXPECT_NE(journal.find("; Last backup at 1015\r\n; Last backup at 1102\r\n"), std::string::npos);
}

TEST_F(BackupSet, FilesThatDoNotReopenAreReportedAndTheNextBackupOpensThem) {
  OpenSet();
  Store("A", "B", "C", "D", "M");
  files.FailOpenReadWrite("VORNDATA.DAT", 5);
  ClearLines();
  MakeBackup();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Backup in progress...",
                         "Error: DatF did not open",
                         "Error: F1INDEX did not open",
                         "Error: F2INDEX did not open",
                         "Error: F3INDEX did not open",
                         "Error: F4INDEX did not open",
                         "Backup complete.",
                     }));
  EXPECT_EQ(fake.sink.bells, 5);
  EXPECT_FALSE(DatF.IsOpen());
  EXPECT_FALSE(F1INDEX.Data.IsOpen());

  // Closed files are not closed again (that would be a fatal error); they
  // are copied as they lie and opened once more.
  files.Reset();
  ClearLines();
  MakeBackup();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Backup in progress...", "Backup complete."}));
  EXPECT_TRUE(DatF.IsOpen());
  EXPECT_EQ(FindField1("A"), 1);
}

TEST_F(BackupSet, FailedCopyIsReportedAndTheSetStaysOpen) {
  OpenSet();
  Store("A", "B", "C", "D", "M");
  std::filesystem::remove(dir.path() + "/bak");
  ClearLines();
  MakeBackup();
  EXPECT_TRUE(HasLine("Backup: cannot create BAK\\F1INDEX.BAK: Path not found"));
  EXPECT_TRUE(HasLine("Backup: cannot create BAK\\VORNDATA.BAK: Path not found"));
  EXPECT_EQ(Lines().back(), "Backup failed: the copies named above are missing or out of date.");
  EXPECT_FALSE(HasLine("Backup complete."));
  EXPECT_TRUE(DatF.IsOpen());
  EXPECT_EQ(FindField1("A"), 1);
  // The remark still records the attempt.
  EXPECT_NE(dir.Read("VORNDATA.JRN").find("; Last backup at 1015"), std::string::npos);
}

// A disk that fills up during an automatic backup: the copy is reported
// incomplete, the server goes on, and the free-space check after it makes
// the database read only for the users.
TEST_F(BackupSet, FullDiskDuringAutomaticBackupDegrades) {
  OpenSet();
  for (int i = 1; i <= 200; ++i) Store("K" + std::to_string(i), "B", "C", "D", "M");
  TNCOFF = false;
  ShownIntf = 0;
  PollingEnabled = true;
  IntfCount = 1;
  IntfTable[1].Kind = KindTTY;
  BackupInterval = 10;
  EntriesSinceBackup = 10;
  files.DiskFullAfter(20000, 0, ".BAK");  // short writes that report no error
  files.AnswerFreeBytes(29 * 1024);
  ClearLines();
  MainLoopCycle();
  EXPECT_EQ(EntriesSinceBackup, 0);
  EXPECT_TRUE(
      HasLine("Backup: error writing BAK\\VORNDATA.BAK: Disk full - BAK\\VORNDATA.BAK left as it was"));
  EXPECT_EQ(Lines().back(), "Backup failed: the copies named above are missing or out of date.");
  EXPECT_EQ(DiskFreeKB, 29);
  EXPECT_EQ(HealthState, "DEGRADED");
  EXPECT_EQ(IntfTable[1].ChanMode[3], ModeReadOnly);
  EXPECT_EQ(IntfTable[1].ChanMode[-1], ModeFull);

  // Users can no longer enter data; the console still can.
  User("NEWUSER,B,C,D,M");
  EXPECT_EQ(FindField1("NEWUSER"), 0);
  Console("SYSOPENTRY,B,C,D,M");
  EXPECT_EQ(FindField1("SYSOPENTRY"), 201);
}

// A store failure while a user's line is served: the hook reports, marks
// FAILURE, closes the files, and the program ends with exit code 0 after
// the store wrote KEYSTOR.ERR.
TEST_F(BackupSet, StoreFailureDuringAUserLineRunsTheHook) {
  OpenSet();
  Store("A", "B", "C", "D", "M");
  FatalHook = SevereErrorHook;
  // The next write to the data file stores nothing; the files can still be
  // closed afterwards.
  files.DiskFullAfter(0, 0, "VORNDATA.DAT", /*once=*/true);
  ClearLines();
  int code = -1;
  try {
    User("X,Y,Z,W,HELLO", 3);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  set_open_ = false;  // the hook closed the files
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dir.Exists("KEYSTOR.ERR"));
  EXPECT_EQ(HealthState, "FAILURE ");
  EXPECT_FALSE(DatF.IsOpen());
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(FieldIndex(n)->Data.IsOpen());
  EXPECT_TRUE(HasLine("Severe error 101"));
  EXPECT_TRUE(HasLine("Database files closed successfully."));
  EXPECT_TRUE(HasLine("*** For now, we quit from here."));
  // The two reply lines wait for the user; nothing sends them any more.
  EXPECT_NE(ReplyText.str().find("Severe error 101\r"), std::string::npos);
  EXPECT_NE(ReplyText.str().find("Disk write error"), std::string::npos);
  EXPECT_EQ(fake.clock.delays.back(), 2000);
  ResetStoreErrors();
}

}  // namespace
}  // namespace vorn
