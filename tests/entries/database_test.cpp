/*
 * Tests the database layer. It checks the byte layout of one entry record and how damaged length
 * bytes are read. It also checks how OpenDatabase creates, opens, rebuilds or refuses the files of
 * a set, and that field numbers outside 1 to 4 touch no index. The set tests compare the console
 * lines printed while opening, then check the files' sizes or search them.
 */
#include "entries/database.h"

#include <cstring>
#include <filesystem>

#include "core/globals.h"
#include "store/datafile.h"
#include "support/database_fixture.h"
#include "support/entry_maker.h"

namespace vorn {
namespace {

EntryRec Sample() {
  return MakeEntry("SMITH", "", "ABCDEFGHIJKLMNOPQRST", "X", "<SYSOP> HELLO, WORLD", "7", "1800");
}

// Compares every stored member of two records, so a round trip through the byte form can be
// checked.
bool Same(const EntryRec& a, const EntryRec& b) {
  return a.Status == b.Status && a.Field1 == b.Field1 && a.Field2 == b.Field2 && a.Field3 == b.Field3 &&
         a.Field4 == b.Field4 && a.Time == b.Time && a.Day == b.Day && a.Message == b.Message;
}

TEST(DatabaseRecord, ByteLayout) {
  EntryRec e = Sample();
  e.Status = 0x01020304;
  uint8_t b[EntryRecSize];
  // Filling with 0xAA first shows that every padding byte is written as zero, not left as it was.
  std::memset(b, 0xAA, sizeof b);
  EncodeEntry(e, b);

  // Status is stored as four bytes, low byte first.
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  // Field1 at 4: length, characters, zero bytes to the end of its 21.
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(std::memcmp(b + 5, "SMITH", 5), 0);
  for (int i = 10; i < 25; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[25], 0);  // Field2 empty
  // Each of the four fields takes a length byte plus 20 characters, so they start at 4, 25, 46 and
  // 67. Time (length plus 4) starts at 88, Day (length plus 2) at 93, and Message (length plus 80)
  // at 96. That makes 177 bytes in all.
  EXPECT_EQ(b[46], 20);
  EXPECT_EQ(std::memcmp(b + 47, "ABCDEFGHIJKLMNOPQRST", 20), 0);
  EXPECT_EQ(b[67], 1);
  EXPECT_EQ(b[68], 'X');
  EXPECT_EQ(b[88], 4);
  EXPECT_EQ(std::memcmp(b + 89, "1800", 4), 0);
  EXPECT_EQ(b[93], 1);
  EXPECT_EQ(b[94], '7');
  EXPECT_EQ(b[95], 0);
  EXPECT_EQ(b[96], 20);
  EXPECT_EQ(std::memcmp(b + 97, "<SYSOP> HELLO, WORLD", 20), 0);
  for (int i = 117; i < EntryRecSize; ++i) EXPECT_EQ(b[i], 0) << i;

  EXPECT_TRUE(Same(DecodeEntry(b), e));
}

TEST(DatabaseRecord, DamagedLengthBytesReadAsTheFieldWidth) {
  uint8_t b[EntryRecSize];
  std::memset(b, 'Q', sizeof b);
  b[0] = b[1] = b[2] = b[3] = 0;
  b[4] = 255;   // Field1
  b[88] = 200;  // Time
  b[93] = 9;    // Day
  b[96] = 81;   // Message
  // A length byte above its field's width is clamped to the width. So 255 gives 20, 200 gives 4, 9
  // gives 2 and 81 gives 80, and the 'Q' filler supplies the characters.
  EntryRec e = DecodeEntry(b);
  EXPECT_EQ(e.Field1.size(), 20u);
  EXPECT_EQ(e.Time.size(), 4u);
  EXPECT_EQ(e.Day.size(), 2u);
  EXPECT_EQ(e.Message.size(), 80u);
  EXPECT_EQ(e.Status, 0);
}

class DatabaseSet : public DatabaseTest {
 protected:
  // Drops any output before the first opening line, so the tests compare only what opening the set
  // printed.
  std::vector<std::string> OpeningLines() {
    return LinesFrom("Database files are .\\VORNDATA.DAT, .\\F1INDEX.NDX, etc.");
  }
};

TEST_F(DatabaseSet, FirstStartCreatesTheSet) {
  OpenDatabase();
  set_open_ = true;
  std::vector<std::string> expected = {
      "Database files are .\\VORNDATA.DAT, .\\F1INDEX.NDX, etc.",
      "Backup   files are VORNDATA.BAK, F1INDEX.BAK, etc.",
      "             on path .\\",
      "Journal  file  is  " + JournalName.str(),
      "Note: DatF did not open",
      "Note: F1INDEX did not open",
      "Note: F2INDEX did not open",
      "Note: F3INDEX did not open",
      "Note: F4INDEX did not open",
      "Database files will be created...",
      "Index files enabled for fields: 1 2 3 4.",
  };
  EXPECT_EQ(OpeningLines(), expected);
  CloseSet();
  // A fresh data file holds one record of 177 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/VORNDATA.DAT"), 177u);
  for (const char* n : {"F1INDEX.NDX", "F2INDEX.NDX", "F3INDEX.NDX", "F4INDEX.NDX"})
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/" + n), 1861u) << n;
}

TEST_F(DatabaseSet, SecondStartOpensWhatIsThere) {
  OpenSet();
  Store("A", "B", "C", "D", "M");
  CloseSet();
  OpenDatabase();
  set_open_ = true;
  std::vector<std::string> lines = OpeningLines();
  // Four header lines and the closing "Index files enabled" line, with no "did not open" notes.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "Index files enabled for fields: 1 2 3 4.");
  EXPECT_EQ(RecordsInUse(DatF), 1);
}

TEST_F(DatabaseSet, MissingIndexIsRebuiltFromTheDataFile) {
  OpenSet();
  Store("A", "B", "C1", "D", "M");
  Store("A", "B", "C2", "D", "M");
  Store("A", "B", "C1", "D", "M");
  Console("D 2");
  CloseSet();
  std::filesystem::remove(dir.path() + "/F3INDEX.NDX");
  ClearLines();
  OpenDatabase();
  set_open_ = true;
  std::vector<std::string> lines = OpeningLines();
  // The first four lines are the fixed header, so the tail starts at the notes.
  std::vector<std::string> tail(lines.begin() + 4, lines.end());
  std::vector<std::string> expected = {
      "Note: F3INDEX did not open",
      "Note: F4INDEX did not open",
      "Database files will be created...",
      "F3INDEX rebuilt from .\\VORNDATA.DAT: 2 entries indexed.",
      "Index files enabled for fields: 1 2 3 4.",
  };
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(RecordsInUse(DatF), 2);
  ClearLines();
  Console("/3,C1");
  // Records 1 and 3 both hold C1, so the rebuilt index finds two.
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 2 hits."));
  Console("/4,D");
  // F4INDEX, made anew too, still finds both records still in use.
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 2 hits."));
  CloseSet();
  EXPECT_EQ(CheckSet(), "");
}

TEST_F(DatabaseSet, MissingDataFileGivesAFreshSet) {
  OpenSet();
  Store("A", "B", "C", "D", "M");
  CloseSet();
  std::filesystem::remove(dir.path() + "/VORNDATA.DAT");
  OpenDatabase();
  set_open_ = true;
  EXPECT_TRUE(HasLine("Note: F4INDEX did not open"));
  EXPECT_EQ(RecordsInUse(DatF), 0);
  // The indexes that were still there are made anew: no key points into a
  // data file that is gone.
  ClearLines();
  Console("/1,A");
  EXPECT_EQ(Lines().back(), "1200: Value \"A\" for Field 1 not found.");
  Console("A,B");
  EXPECT_EQ(Get(1).Field1, "A");
}

TEST_F(DatabaseSet, DecliningKeepsAnExistingDataFile) {
  OpenSet();
  Store("A", "B", "C", "D", "M");
  CloseSet();
  std::filesystem::remove(dir.path() + "/F1INDEX.NDX");
  auto size = std::filesystem::file_size(dir.path() + "/VORNDATA.DAT");
  StartupPrompt = true;
  // Enter answers the journal prompt, and N declines creating the missing files.
  fake.keyboard.Type("\rN");
  EXPECT_THROW(OpenDatabase(), ProgramExit);
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/VORNDATA.DAT"), size);
  CloseDatabase();  // only the data file is open
  EXPECT_FALSE(DatF.IsOpen());
}

TEST_F(DatabaseSet, DecliningTheQuestionEndsWithCode10) {
  StartupPrompt = true;
  // The x is not a valid answer and is refused with a bell before the n is read.
  fake.keyboard.Type("\rxn");  // Enter for the journal prompt first
  try {
    OpenDatabase();
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 10);
  }
  EXPECT_EQ(fake.sink.bells, 1);  // the x
  EXPECT_FALSE(dir.Exists("VORNDATA.DAT"));
}

TEST_F(DatabaseSet, AnsweringYesCreates) {
  StartupPrompt = true;
  fake.keyboard.Type("\ry");
  OpenDatabase();
  set_open_ = true;
  EXPECT_TRUE(HasLine("Data files missing. Create new files (Y/N)? y"));
  EXPECT_TRUE(HasLine("Database files will be created..."));
  EXPECT_TRUE(DatF.IsOpen());
}

TEST_F(DatabaseSet, DataFileThatCannotBeCreatedStopsTheStart) {
  // The directory does not exist, so the data file cannot be created and the start ends with code
  // 10.
  DbPath = "NODIR\\SUB\\";
  try {
    OpenDatabase();
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 10);
  }
  EXPECT_TRUE(HasLine("Error: NODIR\\SUB\\VORNDATA.DAT could not be created."));
  CloseDatabase();
}

TEST(DatabaseFields, FieldNumbersOutsideOneToFourTouchNothing) {
  // Covers zero, one past the last field and a negative number. Each must give no index and leave
  // StoreOK, ref and key exactly as they were, whichever value StoreOK had.
  for (int n : {0, 5, -1}) {
    EXPECT_EQ(FieldIndex(n), nullptr);
    int32_t ref = 77;
    std::string key = "K";
    StoreOK = true;
    FindOnField(n, ref, key);
    SearchOnField(n, ref, key);
    NextOnField(n, ref, key);
    ResetOnField(n);
    EXPECT_TRUE(StoreOK);
    StoreOK = false;
    FindOnField(n, ref, key);
    EXPECT_FALSE(StoreOK);
    EXPECT_EQ(ref, 77);
    EXPECT_EQ(key, "K");
  }
  EXPECT_EQ(FieldIndex(1), &F1INDEX);
  EXPECT_EQ(FieldIndex(4), &F4INDEX);
  // StoreOK is a global, so it is put back to true for the tests that follow.
  StoreOK = true;
}

}  // namespace
}  // namespace vorn
