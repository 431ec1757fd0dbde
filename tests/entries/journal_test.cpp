/*
 * Tests the entry journal. StartJournal creates VORNDATA.JRN with a "started" remark, or appends a
 * "restarted" remark to an existing one. CollectJournal holds accepted entry lines until
 * JournalCount reaches JournalInterval, and then DTJ writes them out. The later tests cover the
 * guards and the disk failures, where held lines must be neither lost nor written twice. The
 * fixture fixes the clock and zeroes the global JournalCount, so remarks read "at 1805 on 7" and
 * no count carries over from an earlier test.
 */
#include "entries/journal.h"

#include <algorithm>
#include <filesystem>

#include "core/globals.h"
#include "platform/fault_files.h"
#include "support/fixture.h"

namespace vorn {
namespace {

class JournalTest : public VornTest {
 protected:
  JournalTest() {
    fake.clock.Set(1990, 3, 7, 18, 5, 0);
    JournalCount = 0;
  }
  // What the data-entry path does for every accepted entry.
  void Accept(const std::string& line) {
    ++JournalCount;
    CollectJournal(line);
    // The count goes up before the line is collected, so the entry that reaches the interval is
    // written in the same batch; with interval 5, the fifth Accept writes all five lines.
    if (JournalCount >= JournalInterval) DTJ();
  }
  std::string Journal() { return dir.Read("VORNDATA.JRN"); }
};

TEST_F(JournalTest, FirstStartMakesTheFileWithTheStartedRemark) {
  StartJournal();
  // With no JournalPath set, the name gets a ".\\" prefix.
  EXPECT_EQ(JournalName, ".\\VORNDATA.JRN");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"", "Journal file name is .\\VORNDATA.JRN",
                                               "No journal file found - making a new one"}));
  EXPECT_EQ(Journal(), "; VORN/Data started at 1805 on 7\r\n");
}

TEST_F(JournalTest, LaterStartAppendsTheRestartedRemark) {
  dir.Write("VORNDATA.JRN", "; VORN/Data started at 0900 on 6\r\n6,0901,A,B,C,D,M\r\n");
  StartJournal();
  EXPECT_TRUE(HasLine("Previous journal file found - appending to it"));
  EXPECT_EQ(Journal(),
            "; VORN/Data started at 0900 on 6\r\n6,0901,A,B,C,D,M\r\n; VORN/Data restarted at 1805 on 7\r\n");
}

TEST_F(JournalTest, JournalPathIsPutInFront) {
  std::filesystem::create_directory(dir.path() + "/jrn");
  // The path uses DOS backslashes and upper case, yet the file is read back from the directory
  // "jrn", so the file layer here matches names without regard to case.
  JournalPath = "JRN\\";
  StartJournal();
  EXPECT_EQ(JournalName, "JRN\\VORNDATA.JRN");
  EXPECT_EQ(dir.Read("jrn/VORNDATA.JRN"), "; VORN/Data started at 1805 on 7\r\n");
}

TEST_F(JournalTest, StartupPromptWaitsForEnter) {
  StartupPrompt = true;
  fake.keyboard.Type("ok\r");
  // This key queued after the Enter shows that the prompt consumes input only up to Enter.
  fake.keyboard.Press(0x3B);
  StartJournal();
  EXPECT_TRUE(HasLine("Make sure jrn path .\\ is ready and press ENTER."));
  // The line up to Enter was read; the key after it is still waiting.
  EXPECT_EQ(fake.keyboard.keys.size(), 2u);
  // Zero means the prompt never waited on an empty keyboard queue.
  EXPECT_EQ(fake.keyboard.starved, 0);
}

TEST_F(JournalTest, EntryLinesAreWrittenInBatches) {
  StartJournal();
  std::string remark = Journal();
  JournalInterval = 5;
  for (int i = 1; i <= 4; ++i) Accept("7,1805,A" + std::to_string(i) + ",B,,D,M");
  // After four of five entries, nothing beyond the start remark has reached the file.
  EXPECT_EQ(Journal(), remark);
  EXPECT_EQ(JournalCount, 4);
  Accept("7,1805,A5,B,,D,M");
  EXPECT_EQ(JournalCount, 0);
  EXPECT_EQ(Journal(), remark +
                           "7,1805,A1,B,,D,M\r\n7,1805,A2,B,,D,M\r\n7,1805,A3,B,,D,M\r\n"
                           "7,1805,A4,B,,D,M\r\n7,1805,A5,B,,D,M\r\n");

  // An interval of 1 makes every Accept write at once.
  JournalInterval = 1;
  Accept("7,1806,X,Y,Z,W,NOW");
  // 20 bytes are the 18-character line plus CR LF.
  EXPECT_EQ(Journal().substr(Journal().size() - 20), "7,1806,X,Y,Z,W,NOW\r\n");
}

TEST_F(JournalTest, DtjWritesWhatIsWaiting) {
  StartJournal();
  std::string remark = Journal();
  Accept("1,0000,A,B,C,D,ONE");
  Accept("1,0000,A,B,C,D,TWO");
  DTJ();
  EXPECT_EQ(Journal(), remark + "1,0000,A,B,C,D,ONE\r\n1,0000,A,B,C,D,TWO\r\n");
  DTJ();  // nothing waiting: nothing written
  EXPECT_EQ(Journal(), remark + "1,0000,A,B,C,D,ONE\r\n1,0000,A,B,C,D,TWO\r\n");
}

TEST_F(JournalTest, Guards) {
  StartJournal();
  Importing = true;
  // While Importing, DTJ logs an error instead of writing, and the count still ends at 0.
  Accept("1,0000,A,B,C,D,M");
  DTJ();
  EXPECT_TRUE(HasLine("Error: DTJ called in Import!"));
  EXPECT_EQ(JournalCount, 0);
  Importing = false;

  // DTJ treats a count above 25 as an error: it clamps JournalInterval to 25 and drops the count
  // to 0.
  JournalCount = 26;
  DTJ();
  EXPECT_TRUE(HasLine("More than 25 journal entries collected - reduce journal interval"));
  EXPECT_EQ(JournalInterval, 25);
  EXPECT_EQ(JournalCount, 0);
}

TEST_F(JournalTest, UnwritableJournalKeepsTheLinesUntilItCanBeWritten) {
  StartJournal();
  std::string remark = Journal();
  FaultFileSystem files(fake.real_files.get());
  fake.UseFiles(&files);
  files.FailOpen("VORNDATA.JRN", 5);
  JournalInterval = 2;
  // With interval 2, the first DTJ fails on the open and its lines stay held. Held lines stop at
  // 25, so E26 and E27 are each reported as not journaled, and the count stays at 25.
  for (int i = 1; i <= 27; ++i) Accept("1,0000,E" + std::to_string(i) + ",,,,");
  // One error line for the failure, one for each line that found no room.
  EXPECT_EQ(std::count(Lines().begin(), Lines().end(),
                       "Error: journal file .\\VORNDATA.JRN cannot be written: Access denied"),
            1);
  EXPECT_TRUE(HasLine("Journal full - entry not journaled: 1,0000,E26,,,,"));
  EXPECT_TRUE(HasLine("Journal full - entry not journaled: 1,0000,E27,,,,"));
  EXPECT_EQ(fake.sink.bells, 3);
  EXPECT_EQ(JournalCount, 25);
  EXPECT_EQ(Journal(), remark);

  files.Reset();
  // A single DTJ after the fault clears writes all 25 held lines in order.
  DTJ();
  EXPECT_TRUE(HasLine("Journal file .\\VORNDATA.JRN written again."));
  std::string expected = remark;
  for (int i = 1; i <= 25; ++i) expected += "1,0000,E" + std::to_string(i) + ",,,,\r\n";
  EXPECT_EQ(Journal(), expected);
  EXPECT_EQ(JournalCount, 0);
}

TEST_F(JournalTest, FullDiskMidBatchNeitherLosesNorRepeatsLines) {
  StartJournal();
  std::string remark = Journal();
  FaultFileSystem files(fake.real_files.get());
  fake.UseFiles(&files);
  const std::string first = "1,0000,A,,,,FIRST";
  // A whole line and 5 bytes fit; short writes report no error.
  files.DiskFullAfter(static_cast<int64_t>(first.size()) + 2 + 5, 0, "VORNDATA.JRN");
  JournalInterval = 3;
  Accept(first);
  Accept("1,0000,B,,,,SECOND");
  Accept("1,0000,C,,,,THIRD");
  // Only FIRST counts as written; SECOND and THIRD stay held even though part of SECOND reached
  // the file.
  EXPECT_EQ(JournalCount, 2);
  EXPECT_EQ(Journal(), remark + "1,0000,A,,,,FIRST\r\n1,000");

  files.Reset();
  DTJ();
  // The torn piece stands on its own line; the two lines follow whole.
  EXPECT_EQ(Journal(), remark + "1,0000,A,,,,FIRST\r\n1,000\r\n1,0000,B,,,,SECOND\r\n1,0000,C,,,,THIRD\r\n");
}

TEST_F(JournalTest, UncreatableJournalAtStartIsReportedAndTheServerGoesOn) {
  JournalPath = "NOWHERE\\";
  StartJournal();
  // StartJournal returns after logging the error, so the error is the last line printed.
  EXPECT_EQ(Lines().back(), "Error: journal file NOWHERE\\VORNDATA.JRN cannot be written: Path not found");
}

}  // namespace
}  // namespace vorn
