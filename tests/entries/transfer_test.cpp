// EXPORT, IMPORT and RAWIMPORT on a real database set, typed at the console
// as the sysop would (the keyboard runs the import loop after the line).
#include "entries/transfer.h"

#include <algorithm>
#include <filesystem>

#include "console/screen.h"
#include "core/globals.h"
#include "entries/database.h"
#include "platform/fault_files.h"
#include "store/checker.h"
#include "store/datafile.h"
#include "store/index.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

// The fault layer wraps the real files and is installed before InitStore and OpenSet, so later
// tests can make opens, reads and writes fail.
class TransferTest : public DatabaseTest {
 protected:
  TransferTest() : files(fake.real_files.get()) {
    fake.UseFiles(&files);
    InitStore();
    OpenSet();
  }
  // A console line, then the import loop when the line started one.
  void Type(const std::string& line) {
    Console(line);
    // IMPORT only starts the import; the test then runs the loop to its end, as the keyboard
    // would.
    if (Importing) ImportFile();
  }
  // Closes the set and opens an empty one in the directory `sub`.
  void FreshSet(const std::string& sub) {
    CloseSet();
    std::filesystem::create_directory(dir.path() + "/" + sub);
    // The set's paths are set to the relative directory with a backslash, and the journal name is
    // reset before reopening.
    DbPath = IndexPath = JournalPath = sub + "\\";
    JournalName = "VORNDATA.JRN";
    OpenSet();
  }
  std::vector<EntryRec> Entries() {
    std::vector<EntryRec> out;
    // Starts at record 1 and keeps only records with Status 0, so deleted records are skipped and
    // entries come in record order.
    for (int32_t r = 1; r < RecordCount(DatF); ++r) {
      EntryRec e = Get(r);
      if (e.Status == 0) out.push_back(e);
    }
    return out;
  }
  // Entries are compared through their export line, which holds the day, time, four fields and
  // message.
  static std::string Show(const EntryRec& e) { return ExportLine(e); }

  FaultFileSystem files;
};

TEST_F(TransferTest, ExportOfAnEmptyDatabase) {
  Type("EXPORT OUT.TXT");
  EXPECT_TRUE(dir.Exists("OUT.TXT"));
  EXPECT_EQ(dir.Read("OUT.TXT"), "");
  EXPECT_EQ(Lines().back(), "Data exported to file OUT.TXT");
}

// Export, import into an empty set, export again: the files are the same,
// deleted entries are left out and the entries get new numbers from 1.
TEST_F(TransferTest, RoundTripGivesTheSameFile) {
  // Each Store passes the four fields, the message, the day and the time. The third entry fills
  // field 1 and field 2 to 20 characters and the message to 80. The message is the last column, so
  // its commas survive the round trip.
  Store("N0CALL", "CITY", "", "UNIT 7", "HELLO, WORLD, WITH COMMAS", "7", "0905");
  Store("GONE", "X", "Y", "Z", "DELETED SOON", "8", "1000");
  Store(std::string(20, 'A'), std::string(20, 'B'), "C", "D", std::string(80, 'M'), "31", "2359");
  Store("K1ABC", "TOWN", "OK", "", "<SYSOP> DATA FROM THE CONSOLE", "15", "1200");
  Type("D 2");
  Type("EXPORT FIRST.TXT");
  EXPECT_EQ(dir.Read("FIRST.TXT"),
            "7,0905,N0CALL,CITY,,UNIT 7,HELLO, WORLD, WITH COMMAS\r\n"
            "31,2359," +
                std::string(20, 'A') + "," + std::string(20, 'B') + ",C,D," + std::string(80, 'M') +
                "\r\n"
                "15,1200,K1ABC,TOWN,OK,,<SYSOP> DATA FROM THE CONSOLE\r\n");
  std::vector<EntryRec> before = Entries();

  FreshSet("two");
  std::filesystem::copy_file(dir.path() + "/FIRST.TXT", dir.path() + "/two/FIRST.TXT");
  ClearLines();
  // The copy went into two, and the import is named by that relative path with a backslash.
  Type("IMPORT TWO\\FIRST.TXT");
  EXPECT_EQ(Lines().back(), "File imported.");
  EXPECT_FALSE(Importing);
  std::vector<EntryRec> after = Entries();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(Show(after[i]), Show(before[i]));
  // Four records are the unused record 0 and the three imported entries. The deleted entry left no
  // gap.
  EXPECT_EQ(RecordCount(DatF), 4);  // records 1..3, no gaps

  Type("EXPORT SECOND.TXT");
  EXPECT_EQ(dir.Read("SECOND.TXT"), dir.Read("FIRST.TXT"));
}

TEST_F(TransferTest, ImportedEntriesAreNotJournaled) {
  JournalInterval = 1;
  // The file holds a remark, a valid line, a nested IMPORT line and a line whose day and time are
  // not numbers.
  dir.Write("IN.TXT", "; a remark\r\n7,1000,A,B,C,D,HELLO\r\nIMPORT IN.TXT\r\nX,Y,E,F,G,H,M\r\n");
  int16_t since = EntriesSinceBackup;
  std::string journal = dir.Read("VORNDATA.JRN");
  Type("IMPORT IN.TXT");
  // The import adds exactly one remark line to the journal and touches neither the journal count
  // nor the count since backup.
  EXPECT_EQ(dir.Read("VORNDATA.JRN"), journal + ";Imported file: IN.TXT at 1200 on 15\r\n");
  EXPECT_EQ(JournalCount, 0);
  EXPECT_EQ(EntriesSinceBackup, since);
  std::vector<EntryRec> e = Entries();
  ASSERT_EQ(e.size(), 2u);  // the remark and the IMPORT line made none
  EXPECT_EQ(Show(e[0]), "7,1000,A,B,C,D,HELLO");
  // The non-numeric day and time X,Y are stored as 00,0000.
  EXPECT_EQ(Show(e[1]), "00,0000,E,F,G,H,M");
  EXPECT_FALSE(HasLine("0000: data input accepted, #1."));
}

TEST_F(TransferTest, RawImportTakesTheClockAndAddsNoAuthor) {
  // The day and time come from the clock: 9 March at 14:30 gives "9,1430". LF line ends and ";"
  // lines are handled as in IMPORT.
  fake.clock.Set(1990, 3, 9, 14, 30, 0);
  dir.Write("RAW.TXT", "A,B,C,D,HELLO\n;skipped\nE,F,G,H,WORLD\n");
  Type("RAWIMPORT RAW.TXT");
  std::vector<EntryRec> e = Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(Show(e[0]), "9,1430,A,B,C,D,HELLO");
  EXPECT_EQ(Show(e[1]), "9,1430,E,F,G,H,WORLD");
  EXPECT_NE(dir.Read("VORNDATA.JRN").find(";Imported raw file: RAW.TXT at 1430 on 9\r\n"), std::string::npos);
}

// Updates that try to put commas into fields 1-4 keep the round trip
// exact: EXPORT, IMPORT into a new database, EXPORT again gives the same
// records byte for byte.
TEST_F(TransferTest, UpdatedEntriesSurviveExportAndImport) {
  // Console entries get "<SYSOP> " in their message. In the updates, fields 1-4 keep only the text
  // before the first comma (SMITH, A), while field 5 keeps its commas.
  Type("K1ABC,TOWN,OK,UNIT,FIRST");
  Type("K2XYZ,CITY,FAIR,,SECOND, WITH A COMMA");
  for (const char* update : {"#1,1=SMITH,JOHN", "#1,2=DENVER, CO", "#2,4=A,B,C", "#2,5=NOW, WITH, COMMAS"})
    Type(update);
  EXPECT_EQ(Get(1).Field1, "SMITH");
  EXPECT_EQ(Get(2).Field4, "A");
  std::vector<EntryRec> before = Entries();
  Type("EXPORT FIRST.TXT");

  FreshSet("two");
  Type("IMPORT FIRST.TXT");
  EXPECT_EQ(Lines().back(), "File imported.");
  std::vector<EntryRec> after = Entries();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Comparing the encoded records catches differences in bytes that the export line does not
    // show.
    uint8_t a[EntryRecSize], b[EntryRecSize];
    EncodeEntry(before[i], a);
    EncodeEntry(after[i], b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), EntryRecSize),
              std::string(reinterpret_cast<char*>(b), EntryRecSize))
        << Show(before[i]) << "\n"
        << Show(after[i]);
  }
  Type("EXPORT SECOND.TXT");
  EXPECT_EQ(dir.Read("SECOND.TXT"), dir.Read("FIRST.TXT"));
}

TEST_F(TransferTest, JournalImportRecreatesTheEntries) {
  JournalInterval = 1;
  Type("W1AW,NEWINGTON,OK,HQ,FIRST ENTRY");
  fake.clock.Set(1990, 3, 16, 8, 5, 0);
  Type("K2XYZ,,FAIR,,SECOND");
  Type("N0ONE,,,,THIRD, WITH A COMMA");
  std::vector<EntryRec> before = Entries();
  ASSERT_EQ(before.size(), 3u);
  std::filesystem::copy_file(dir.path() + "/VORNDATA.JRN", dir.path() + "/OLD.JRN");

  FreshSet("two");
  Type("IMPORT OLD.JRN");
  std::vector<EntryRec> after = Entries();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(Show(after[i]), Show(before[i]));
  // The journal keeps the original day and time and the "<SYSOP> " prefix. The first entry was
  // typed before the clock was moved.
  EXPECT_EQ(Show(after[0]), "15,1200,W1AW,NEWINGTON,OK,HQ,<SYSOP> FIRST ENTRY");
}

TEST_F(TransferTest, MissingOrUnreadableImportChangesNothing) {
  std::string journal = dir.Read("VORNDATA.JRN");
  Type("IMPORT NOSUCH.TXT");
  EXPECT_EQ(Lines().back(), "File not found.");
  Type("RAWIMPORT NODIR\\NOSUCH.TXT");
  EXPECT_EQ(Lines().back(), "File not found.");
  dir.Write("LOCKED.TXT", "A,B,C,D,E\n");
  // The open of LOCKED.TXT fails with error 5, which is reported as "Access denied".
  files.FailOpen("LOCKED.TXT", 5);
  Type("IMPORT LOCKED.TXT");
  EXPECT_EQ(Lines().back(), "Cannot read import file LOCKED.TXT: Access denied");
  EXPECT_FALSE(Importing);
  // A failed start writes nothing to the journal and stores no entry.
  EXPECT_EQ(dir.Read("VORNDATA.JRN"), journal);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(TransferTest, ReadErrorStopsTheImportWithItsLine) {
  std::string text;
  for (int i = 1; i <= 5000; ++i) text += "1,0100,K" + std::to_string(i) + ",B,C,D,M\r\n";
  dir.Write("BAD.TXT", text);  // about 120 KB: two reads of the file
  // The count reads it whole (two reads and the end); the loop gets one
  // read of 64 KB, then the error.
  files.FailRead(5, 100, "BAD.TXT", -1);
  // Counts the complete lines in the first 64 KiB. A line cut at the end of that read is not
  // imported, so this is both the reported line and the number of entries.
  int whole_lines = static_cast<int>(std::count(text.begin(), text.begin() + 65536, '\n'));
  Type("IMPORT BAD.TXT");
  EXPECT_EQ(Lines().back(),
            "Error reading import file BAD.TXT: Disk read error - import stopped after line " +
                std::to_string(whole_lines) + ".");
  EXPECT_EQ(Entries().size(), static_cast<std::size_t>(whole_lines));
  EXPECT_FALSE(Importing);
  EXPECT_FALSE(HasLine("File imported."));
}

TEST_F(TransferTest, ExportFailuresNameTheFileAndTheReason) {
  Store("A", "B", "C", "D", "M");
  Type("EXPORT NODIR\\OUT.TXT");
  EXPECT_EQ(Lines().back(), "Cannot create export file NODIR\\OUT.TXT: Path not found");
  EXPECT_FALSE(dir.Exists("NODIR"));

  // The write to FULL.TXT fails, and the message says the file is incomplete.
  files.DiskFullAfter(5, 0, "FULL.TXT");
  Type("EXPORT FULL.TXT");
  EXPECT_EQ(Lines().back(), "Cannot write export file FULL.TXT: Disk write error - the file is incomplete.");
}

TEST_F(TransferTest, StopFromOutsideEndsAnImport) {
  dir.Write("IN.TXT", "1,0100,A,B,C,D,M\r\n1,0100,E,F,G,H,M\r\n");
  std::string journal = dir.Read("VORNDATA.JRN");
  // The stop flag is already set, yet one line is imported before the loop sees it.
  fake.process.stop = true;
  Type("IMPORT IN.TXT");
  EXPECT_EQ(Lines().back(), "Import of IN.TXT stopped after line 1.");
  EXPECT_FALSE(Importing);
  EXPECT_EQ(Entries().size(), 1u);
  // The journal does not say the file was imported; it says where it stopped.
  EXPECT_EQ(dir.Read("VORNDATA.JRN"),
            journal + ";Import of file IN.TXT stopped after line 1, begun at 1200 on 15\r\n");
}

// 100,000 lines: the import completes, shows its progress on the status
// row while it runs, puts the row back afterwards, and leaves a set the
// checker finds sound.
TEST_F(TransferTest, LargeImportShowsProgressAndLeavesASoundSet) {
  // Day 1 + i % 28 stays within 1..28. Field 1 (CALL<i>) is unique, while fields 2 and 4 repeat.
  constexpr int kLines = 100000;
  std::string text;
  text.reserve(kLines * 40);
  for (int i = 1; i <= kLines; ++i)
    text += std::to_string(1 + i % 28) + ",1200,CALL" + std::to_string(i) + ",CITY" + std::to_string(i % 97) +
            ",OK,U" + std::to_string(i % 13) + ",M" + std::to_string(i) + "\r\n";
  dir.Write("BIG.TXT", text);
  TNCOFF = false;
  ShownIntf = 1;
  DrawScreen();
  // With TNCOFF false, the status row sits three rows below the number of users of interface 1.
  const int status_row = IntfTable[1].MaxUsers + 3;
  std::string row_before = fake.screen.RowText(status_row);
  std::vector<std::string> seen;
  files.OnRead([&](const std::string& name) {
    // On every read of BIG.TXT, the test samples 22 columns of the status row from column 19.
    if (name == "BIG.TXT") seen.push_back(fake.screen.RowText(status_row).substr(19, 22));
  });
  Type("IMPORT BIG.TXT");
  files.OnRead(nullptr);
  EXPECT_EQ(Lines().back(), "File imported.");
  EXPECT_EQ(RecordsInUse(DatF), kLines);
  EXPECT_EQ(fake.screen.RowText(status_row), row_before);
  ASSERT_GT(seen.size(), 10u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), " Import 0/100000      "), seen.end());
  bool midway = false;
  for (const std::string& s : seen)
    midway |= s.rfind(" Import 5", 0) == 0 && s.find("/100000") != std::string::npos;
  EXPECT_TRUE(midway);

  CloseSet();
  CheckReport data = CheckDataFile("VORNDATA.DAT", EntryRecSize);
  EXPECT_TRUE(data.ok()) << JoinFindings(data);
  EXPECT_EQ(data.records_in_use, kLines);
  for (int n = 1; n <= 4; ++n) {
    auto key_of = [n](const uint8_t* rec, std::string* key) {
      *key = DecodeEntry(rec).Field(n).str();
      return true;
    };
    // Every index must hold one key for each of the 100000 records, with field n of the record as
    // its key.
    CheckReport ix =
        CheckIndexFile("F" + std::to_string(n) + "INDEX.NDX", 20, true, "VORNDATA.DAT", EntryRecSize, key_of);
    EXPECT_TRUE(ix.ok()) << n << ": " << JoinFindings(ix);
    EXPECT_EQ(ix.keys, kLines);
  }
}

TEST_F(TransferTest, ProgressGoesOnTheBoxLineWithoutAStatusRow) {
  std::string text;
  for (int i = 1; i <= 600; ++i) text += "1,0100,K" + std::to_string(i) + ",B,C,D,M\r\n";
  dir.Write("MID.TXT", text);
  TNCOFF = true;
  DrawScreen();
  // With TNCOFF true, the test watches row 2 instead of a status row, and the row must be the same
  // after the import.
  std::string row_before = fake.screen.RowText(2);
  std::vector<std::string> seen;
  files.OnRead([&](const std::string& name) {
    if (name == "MID.TXT") seen.push_back(fake.screen.RowText(2).substr(19, 22));
  });
  Type("IMPORT MID.TXT");
  EXPECT_EQ(fake.screen.RowText(2), row_before);
  EXPECT_NE(std::find(seen.begin(), seen.end(), " Import 0/600         "), seen.end());
}

}  // namespace
}  // namespace vorn
