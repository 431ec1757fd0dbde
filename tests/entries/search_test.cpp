/*
 * Tests the search, summary and report commands against a set the fixture opens, with entries
 * stored through Store. Each test types a line with Console and compares the collected reply
 * lines, or the text of the report file. Entries stored without a day and time list as 15/1200,
 * and every reply stamps 1200, so the expected lines depend on the fixture's clock and defaults.
 */
#include "entries/search.h"

#include <filesystem>

#include "core/globals.h"
#include "entries/listing.h"
#include "store/datafile.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

// The heading printed above every listing, with the default labels because these tests set none.
const std::string Header = " Recno DT/Time: Field 1,Field 2,Field 3,Field 4,Message";

class Search : public DatabaseTest {
 protected:
  // Opening the set here lets every test call Store at once.
  Search() { OpenSet(); }
  // Twelve entries; field 1 is SMITH in records 3, 7 and 12, whatever order
  // the index was given them in.
  void FillSmiths() {
    // Odd records get SMALL in field 2 and even records get BIG, so record 3 is SMITH,SMALL and
    // record 12 is SMITH,BIG. The concatenation binds only to the false branch, so the other
    // records are JONES1, JONES2 and so on.
    for (int r = 1; r <= 12; ++r) {
      bool smith = r == 3 || r == 7 || r == 12;
      Store(smith ? "SMITH" : "JONES" + std::to_string(r), r % 2 ? "SMALL" : "BIG", "", "",
            "M" + std::to_string(r));
    }
  }
  // Builds the listing line for record r: a space, the number left-justified in six columns, then
  // the default day and time. For r=12 it gives " 12    15/1200: SMITH,BIG,,,M12". Record numbers
  // must be at most six digits.
  static std::string Entry(int r, const std::string& f1, const std::string& f2) {
    std::string n = std::to_string(r);
    return " " + n + std::string(6 - n.size(), ' ') + "15/1200: " + f1 + "," + f2 + ",,,M" + n;
  }
};

TEST_F(Search, ExactSearchListsHitsInRecordOrder) {
  FillSmiths();
  // The value is typed in lower case, but the echo and the heading show SMITH, so the line is
  // taken in upper case.
  Console("/1,smith");
  // All three hits share one key and come out as records 3, 7 and 12. The reply ends with a count
  // line and an empty line.
  std::vector<std::string> expected = {"/1,SMITH",
                                       "",
                                       "Exact Search for value \"SMITH\" in Field 1",
                                       Header,
                                       Entry(3, "SMITH", "SMALL"),
                                       Entry(7, "SMITH", "SMALL"),
                                       Entry(12, "SMITH", "BIG"),
                                       "VORN/Data search done at 1200, 3 hits.",
                                       ""};
  EXPECT_EQ(Lines(), expected);
}

// Each case must produce only the echo and one "not found" line. SMIT shows that an exact search
// does not match a prefix. The last case shows a 21-character prefix cut to 20.
TEST_F(Search, ValuesThatMatchNothing) {
  FillSmiths();
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"/1,SMITHSON", "1200: Value \"SMITHSON\" for Field 1 not found."},
      {"/1,SMIT", "1200: Value \"SMIT\" for Field 1 not found."},
      {"/1,", "1200: Value \"\" for Field 1 not found."},
      {"/3,X", "1200: Value \"X\" for Field 3 not found."},
      {"/2,ZZ*", "1200: Value starting with \"ZZ\" for Field 2 not found."},
      {"/1,SMITHSMITHSMITHSMITHS*",
       "1200: Value starting with \"SMITHSMITHSMITHSMITHS\" for Field 1 not found."},
  };
  for (const auto& c : cases) {
    ClearLines();
    Console(c.line);
    // The first expected element is copied from the reply itself, so only the number of lines and
    // the reply line are checked. The streamed line names the failing case.
    EXPECT_EQ(Lines(), (std::vector<std::string>{Lines().at(0), c.reply})) << c.line;
  }
}

// Prefix hits come in key order, not record order: SM, SMALL, SMOKE gives records 3, 2, 1. SN and
// the empty value are left out.
TEST_F(Search, PrefixSearchWalksKeyOrder) {
  Store("A", "SMOKE", "", "", "M1");
  Store("B", "SMALL", "", "", "M2");
  Store("C", "SM", "", "", "M3");
  Store("D", "SN", "", "", "M4");
  Store("E", "", "", "", "M5");
  Console("/2,SM*");
  std::vector<std::string> expected = {"/2,SM*",
                                       "",
                                       "Search for values starting with \"SM\" in Field 2",
                                       Header,
                                       " 3     15/1200: C,SM,,,M3",
                                       " 2     15/1200: B,SMALL,,,M2",
                                       " 1     15/1200: A,SMOKE,,,M1",
                                       "VORN/Data search done at 1200, 3 hits.",
                                       ""};
  EXPECT_EQ(Lines(), expected);

  // An empty prefix takes everything, ordered by the field; the empty
  // value first.
  ClearLines();
  // An empty prefix after "*" matches all five values.
  Console("?2,*");
  std::vector<std::string> all = LinesFrom(Header);
  // Eight lines: the header, five entries, the done line and the trailing empty line. The empty
  // value of record 5 sorts first, and SN of record 4 sorts last.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[1], " 5     15/1200: E,,,,M5");
  EXPECT_EQ(all[5], " 4     15/1200: D,SN,,,M4");
  EXPECT_EQ(all[6], "VORN/Data search done at 1200, 5 hits.");
}

TEST_F(Search, EmptyValueAndLongValue) {
  // A stored empty field 1 can still be found by an exact search for the empty value.
  Store("", "A", "", "", "M1");
  Store("ABCDEFGHIJKLMNOPQRST", "B", "", "", "M2");
  Console("/1,");
  EXPECT_TRUE(HasLine(" 1     15/1200: ,A,,,M1"));
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 1 hits."));

  // A value longer than a field can hold is looked up by its first 20.
  ClearLines();
  // The 26-letter value is cut to its first 20 letters, which match record 2 exactly.
  Console("/1,ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_TRUE(HasLine("Exact Search for value \"ABCDEFGHIJKLMNOPQRST\" in Field 1"));
  EXPECT_TRUE(HasLine(" 2     15/1200: ABCDEFGHIJKLMNOPQRST,B,,,M2"));
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 1 hits."));
}

// The update moves record 7 from the SMITH key to BROWN, and the delete removes record 3, so only
// record 12 remains under SMITH. The updated message gains a "<SYSOP> " prefix.
TEST_F(Search, UpdateAndDeleteKeepTheIndexesInStep) {
  FillSmiths();
  Console("#7,1=BROWN");
  Console("D 3");
  ClearLines();
  Console("/1,SMITH");
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 1 hits."));
  EXPECT_TRUE(HasLine(Entry(12, "SMITH", "BIG")));
  Console("/1,BROWN");
  EXPECT_TRUE(HasLine(" 7     15/1200: BROWN,SMALL,,,<SYSOP> M7"));
  CloseSet();
  int64_t in_use = 0;
  // An empty string from CheckSet means no findings. The 11 records in use are 12 stored minus the
  // one deleted; the update changes no count.
  EXPECT_EQ(CheckSet(&in_use), "");
  EXPECT_EQ(in_use, 11);
}

TEST_F(Search, Summaries) {
  // A summary of an empty database gives a single line and no heading.
  Console("$1");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"$1", "Database empty."}));

  Store("X", "", "A", "", "M");
  Store("X", "", "BB", "", "M");
  Store("X", "", "", "", "M");
  Store("X", "", "A", "", "M");
  Store("X", "", "ABCDEFGHIJKLMNOPQRST", "", "M");
  ClearLines();
  Console("$3");
  // Values are padded to 20 columns plus a space, and counts are right-aligned in six. The empty
  // value comes first and counts among the 4 distinct values, while the total counts all 5
  // records.
  std::vector<std::string> expected = {
      "$3",
      "Database summary for Field 3 at 1200",
      " " + std::string(21, ' ') + ":      1",
      " A                    :      2",
      " ABCDEFGHIJKLMNOPQRST :      1",
      " BB                   :      1",
      "VORN/Data done at 1200, found 4 distinct values, entire DB has 5 records.",
  };
  EXPECT_EQ(Lines(), expected);
}

// Maps drive B to a directory, sets labels and writes a report named from the time. The report
// holds a summary of each of the four fields, headed by its label, then a listing using the same
// labels. Report lines end in CRLF, are not padded like "$" replies, and entries keep their own
// day and time.
TEST_F(Search, ReportFileHoldsFourSummariesAndTheListing) {
  std::filesystem::create_directory(dir.path() + "/floppy");
  fake.real_files->SetDriveDir('B', dir.path() + "/floppy");
  Store("SMITH", "JOHN", "", "Y", "<SYSOP> HI", "7", "1800");
  Store("SMITH", "ANN", "", "Y", "M");
  Store("DOE", "JOHN", "", "Z", "M", "9", "0001");
  // Field 3's label is empty, so its summary heading reads "on  at". All three entries have an
  // empty field 3 and count as one value.
  Console("labels=Name,First,,Flag,Note");
  ClearLines();
  EXPECT_TRUE(MakeReport('B'));
  const std::string expected =
      "VORN/Data summary on Name at 1200\r\n"
      " DOE : 1\r\n"
      " SMITH : 2\r\n"
      "VORN/Data summary on First at 1200\r\n"
      " ANN : 1\r\n"
      " JOHN : 2\r\n"
      "VORN/Data summary on  at 1200\r\n"
      "  : 3\r\n"
      "VORN/Data summary on Flag at 1200\r\n"
      " Y : 2\r\n"
      " Z : 1\r\n"
      "Records in DataFile VORNDATA.DAT at 1200 on 15\r\n"
      "3 Records in use\r\n"
      " Recno DT/Time: Name,First,,Flag,Note\r\n"
      " 1     7/1800: SMITH,JOHN,,Y,<SYSOP> HI\r\n"
      " 2     15/1200: SMITH,ANN,,Y,M\r\n"
      " 3     9/0001: DOE,JOHN,,Z,M\r\n"
      "End of listing.\r\n";
  EXPECT_EQ(dir.Read("floppy/VRDT1200.RPT"), expected);
  std::vector<std::string> log = {"Writing VORN/Data report to B:VRDT1200.RPT", "VORN/Data report complete."};
  EXPECT_EQ(Lines(), log);
}

// With no entries, each summary is only its heading and the listing has no entry lines.
TEST_F(Search, ReportOfAnEmptyDatabase) {
  std::filesystem::create_directory(dir.path() + "/floppy");
  fake.real_files->SetDriveDir('A', dir.path() + "/floppy");
  EXPECT_TRUE(MakeReport('A'));
  const std::string expected =
      "VORN/Data summary on Field 1 at 1200\r\n"
      "VORN/Data summary on Field 2 at 1200\r\n"
      "VORN/Data summary on Field 3 at 1200\r\n"
      "VORN/Data summary on Field 4 at 1200\r\n"
      "Records in DataFile VORNDATA.DAT at 1200 on 15\r\n"
      "0 Records in use\r\n"
      " Recno DT/Time: Field 1,Field 2,Field 3,Field 4,Message\r\n"
      "End of listing.\r\n";
  EXPECT_EQ(dir.Read("floppy/VRDT1200.RPT"), expected);
}

}  // namespace
}  // namespace vorn
