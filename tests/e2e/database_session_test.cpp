// The database through the server's batch console: lines typed as sysop
// lines are stored byte-exact, the set is consistent after the end of
// input, and a second run finds, summarises and lists what the first one
// stored.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entries/database.h"
#include "support/database_fixture.h"
#include "support/entry_maker.h"

namespace vorn {
namespace {

// Holds one run's combined standard output and error, split into lines; exit_code stays -1 unless
// the process ended through a normal exit, so a crash fails the exit-code checks.
struct Session {
  std::vector<std::string> lines;  // standard output, line by line
  int exit_code = -1;
};

// Runs the server in `dir` with the batch console and `input` as its
// standard input.
Session RunBatch(const TempDir& dir, const std::string& input) {
  Session s;
  // The input is written inside the test directory and unlinked once the process has ended.
  std::string in_name = dir.path() + "/.input";
  dir.Write(".input", input);
  // 2>&1 merges error output into the captured stream, so anything the server writes there also
  // shows up in the line list.
  std::string cmd = "cd '" + dir.path() + "' && '" + std::string(VORN_BINARY_DIR) + "/vorndata' --batch < '" +
                    in_name + "' 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (WIFEXITED(status)) s.exit_code = WEXITSTATUS(status);
  }
  // Splits on '\n' only: a final newline adds no empty line, and text after the last newline is
  // kept by the check that follows.
  std::size_t start = 0;
  for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
    s.lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < out.size()) s.lines.push_back(out.substr(start));
  ::unlink(in_name.c_str());
  return s;
}

// The output lines from the echo of `command` up to (not including) the
// echo of `next`.
std::vector<std::string> Answer(const Session& s, const std::string& command, const std::string& next) {
  std::vector<std::string> r;
  bool in = false;
  for (const std::string& l : s.lines) {
    // The stop check comes before the push and the start check after it, so neither echo is part
    // of the answer; if `next` never appears the answer runs to the end, and if `command` never
    // appears it is empty.
    if (in && l == next) break;
    if (in) r.push_back(l);
    if (!in && l == command) in = true;
  }
  return r;
}

// "°" typed in UTF-8 is the marker of the clock command; it sets the
// program's clock to 15 March 1990, 18:00, so times in the output are known.
const std::string SetClock =
    "\xC2\xB0"
    "D 1990 3 15 18 0\n";

// Echoes come back upper-cased, "#2,4=z" sets Field 4 of record 2 to Z, and "D 1" frees record 1
// before the last entry arrives.
TEST(DatabaseBatch, EntriesAreStoredByteExact) {
  TempDir dir;
  Session s = RunBatch(dir, SetClock +
                                "a,b,c,d,hello\n"
                                "Smith,John,,X,first one\n"
                                "SMITH,ANN,,Y,second\n"
                                "#2,4=z\n"
                                "D 1\n"
                                "jones,pete,,x,third\n");
  ASSERT_EQ(s.exit_code, 0);
  std::vector<std::string> expected = {"1800: data input accepted, #1.", "    1 Records now in use"};
  EXPECT_EQ(Answer(s, "A,B,C,D,HELLO", "SMITH,JOHN,,X,FIRST ONE"), expected);
  // The freed record 1 is given to the last entry.
  EXPECT_EQ(Answer(s, "JONES,PETE,,X,THIRD", "VORN/Data ends..."),
            (std::vector<std::string>{"1800: data input accepted, #1.", "    3 Records now in use"}));

  {
    // CheckSet is expected to return an empty string for the set the run wrote.
    FakePlatform fake;  // the checker reads through the platform's files
    int64_t in_use = 0;
    EXPECT_EQ(CheckSet(&in_use), "");
    EXPECT_EQ(in_use, 3);
  }

  std::string data = dir.Read("VORNDATA.DAT");
  // Four record slots: slot 0, which is not compared, and records 1 to 3; the freed record was
  // reused, so the file did not grow to five.
  ASSERT_EQ(data.size(), 4u * EntryRecSize);
  auto record = [&](int n) { return reinterpret_cast<const uint8_t*>(data.data() + n * EntryRecSize); };
  uint8_t want[EntryRecSize];

  // Expected records carry fields upper-cased, the message prefixed with "<SYSOP> ", and day 15
  // and time 1800 from the clock line.
  EncodeEntry(MakeEntry("SMITH", "JOHN", "", "Z", "<SYSOP> FIRST ONE", "15", "1800"), want);
  EXPECT_EQ(std::memcmp(record(2), want, EntryRecSize), 0);
  EncodeEntry(MakeEntry("SMITH", "ANN", "", "Y", "<SYSOP> SECOND", "15", "1800"), want);
  EXPECT_EQ(std::memcmp(record(3), want, EntryRecSize), 0);
  EncodeEntry(MakeEntry("JONES", "PETE", "", "X", "<SYSOP> THIRD", "15", "1800"), want);
  EXPECT_EQ(std::memcmp(record(1), want, EntryRecSize), 0);
}

TEST(DatabaseBatch, RestartFindsSummarisesAndLists) {
  TempDir dir;
  // Records 1 to 5 are stored, record 4 (ADAMS) is deleted and record 2's Field 1 becomes BROWN,
  // leaving four live records.
  Session first = RunBatch(dir, SetClock +
                                    "SMITH,JOHN,BOSTON,OK,one\n"
                                    "DOE,JANE,,OK,two\n"
                                    "SMITH,ANN,BOSTON,HURT,three\n"
                                    "ADAMS,JOHN,,OK,four\n"
                                    "SMITH,PETER,,OK,five\n"
                                    "D 4\n"
                                    "#2,1=BROWN\n");
  ASSERT_EQ(first.exit_code, 0);
  {
    FakePlatform fake;
    EXPECT_EQ(CheckSet(), "");
  }

  Session s = RunBatch(dir, SetClock +
                                "/1,SMITH\n"
                                "/1,SM*\n"
                                "/1,SMYTHE\n"
                                "/3,\n"
                                "$1\n"
                                "$4\n"
                                "L ALL\n"
                                "L 2,9\n"
                                "L 4\n");
  ASSERT_EQ(s.exit_code, 0);
  const std::string header = " Recno DT/Time: Field 1,Field 2,Field 3,Field 4,Message";
  const std::string r1 = " 1     15/1800: SMITH,JOHN,BOSTON,OK,<SYSOP> ONE";
  const std::string r2 = " 2     15/1800: BROWN,JANE,,OK,<SYSOP> TWO";
  const std::string r3 = " 3     15/1800: SMITH,ANN,BOSTON,HURT,<SYSOP> THREE";
  const std::string r5 = " 5     15/1800: SMITH,PETER,,OK,<SYSOP> FIVE";

  EXPECT_EQ(Answer(s, "/1,SMITH", "/1,SM*"),
            (std::vector<std::string>{"", "Exact Search for value \"SMITH\" in Field 1", header, r1, r3, r5,
                                      "VORN/Data search done at 1800, 3 hits.", ""}));
  EXPECT_EQ(Answer(s, "/1,SM*", "/1,SMYTHE"),
            (std::vector<std::string>{"", "Search for values starting with \"SM\" in Field 1", header, r1, r3,
                                      r5, "VORN/Data search done at 1800, 3 hits.", ""}));
  EXPECT_EQ(Answer(s, "/1,SMYTHE", "/3,"),
            (std::vector<std::string>{"1800: Value \"SMYTHE\" for Field 1 not found."}));
  // An empty value matches the records whose Field 3 is empty, 2 and 5; the deleted record 4 is
  // left out.
  EXPECT_EQ(Answer(s, "/3,", "$1"),
            (std::vector<std::string>{"", "Exact Search for value \"\" in Field 3", header, r2, r5,
                                      "VORN/Data search done at 1800, 2 hits.", ""}));
  // Summaries count only live records: Field 1 gives SMITH 3 and BROWN 1, and Field 4 gives OK 3
  // and HURT 1 because the deleted ADAMS entry is not counted under OK.
  EXPECT_EQ(Answer(s, "$1", "$4"),
            (std::vector<std::string>{
                "Database summary for Field 1 at 1800", " BROWN                :      1",
                " SMITH                :      3",
                "VORN/Data done at 1800, found 2 distinct values, entire DB has 4 records."}));
  EXPECT_EQ(Answer(s, "$4", "L ALL"),
            (std::vector<std::string>{
                "Database summary for Field 4 at 1800", " HURT                 :      1",
                " OK                   :      3",
                "VORN/Data done at 1800, found 2 distinct values, entire DB has 4 records."}));
  EXPECT_EQ(Answer(s, "L ALL", "L 2,9"),
            (std::vector<std::string>{"Records in DataFile VORNDATA.DAT at 1800 on 15", "4 Records in use",
                                      header, r1, r2, r3, r5, "End of listing."}));
  // "L 2,9" lists the live records from 2 to 9 and skips the deleted 4; "L 4" prints the header
  // and then a deletion notice.
  EXPECT_EQ(Answer(s, "L 2,9", "L 4"), (std::vector<std::string>{header, r2, r3, r5, "End of listing."}));
  EXPECT_EQ(Answer(s, "L 4", "VORN/Data ends..."),
            (std::vector<std::string>{header, "Record marked as deleted."}));
}

}  // namespace
}  // namespace vorn
