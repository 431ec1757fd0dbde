/*
 * Tests listing and report output. FormatEntryLine puts the record number in a six-character
 * column and pads each field to its entry in Widths. "L" commands list one record or a range,
 * leaving out deleted records, and "L ALL" adds a count header. MakeReport writes a field-1
 * summary and then the full listing to VRDT<time>.RPT on a drive letter, turning DOS error numbers
 * into text through DosErrorText. Console output starts with the echoed command, which is why the
 * tables compare from the second line onward.
 */
#include "entries/listing.h"

#include <filesystem>
#include <memory>

#include "core/globals.h"
#include "platform/fault_files.h"
#include "store/datafile.h"
#include "support/database_fixture.h"
#include "support/entry_maker.h"

namespace vorn {
namespace {

// ------------------------------------------------------------ entry lines

TEST(ListingLine, EntryLineAndHeaderWithWidths) {
  // This resets globals such as Widths that another test may have changed.
  ApplyDefaults();
  EntryRec e = MakeEntry("SMITH", "JOHN", "X", "Y", "<SYSOP> HI", "7", "1800");
  // A leading space, then "12" padded to six characters, then day/time.
  EXPECT_EQ(FormatEntryLine(12, e), " 12    7/1800: SMITH,JOHN,X,Y,<SYSOP> HI");

  Widths[1] = 8;
  Widths[2] = 8;
  // Padding comes after the comma: the field and its comma fill width+1, so "SMITH," gets three
  // spaces at width 8.
  EXPECT_EQ(FormatEntryLine(12, e), " 12    7/1800: SMITH,   JOHN,    X,Y,<SYSOP> HI");

  Widths[1] = 3;  // a value longer than its width gets no fill
  Widths[2] = 0;
  // Five digits plus one space fill the six-character column exactly.
  EXPECT_EQ(FormatEntryLine(12345, e), " 12345 7/1800: SMITH,JOHN,X,Y,<SYSOP> HI");
  // Beyond five digits the number still stands apart from the day.
  EXPECT_EQ(FormatEntryLine(123456, e), " 123456 7/1800: SMITH,JOHN,X,Y,<SYSOP> HI");
  EXPECT_EQ(FormatEntryLine(1234567, e), " 1234567 7/1800: SMITH,JOHN,X,Y,<SYSOP> HI");

  EntryRec empty;
  Widths.Fill(-1);
  // With widths of -1 and a blank entry, the empty day and time leave just "/:".
  EXPECT_EQ(FormatEntryLine(1, empty), " 1     /: ,,,,");
}

class Listing : public DatabaseTest {
 protected:
  Listing() { OpenSet(); }
  // Records 1..19, record 5 deleted.
  void Fill() {
    for (int i = 1; i <= 19; ++i) Store("F" + std::to_string(i), "", "", "", "M");
    Console("D 5");
    ClearLines();
  }
  // This builds the expected line for record n: a space, then n padded to six characters, then
  // "15/1200: F<n>,,,,M".
  std::string Line(int recno) {
    return " " + std::to_string(recno) + std::string(6 - std::to_string(recno).size(), ' ') + "15/1200: F" +
           std::to_string(recno) + ",,,,M";
  }
  const std::string header = " Recno DT/Time: Field 1,Field 2,Field 3,Field 4,Message";
};

TEST_F(Listing, HeaderUsesLabelsAndWidths) {
  Console("labels=Name,City,,Status,Note");
  Console("widths=6,2");
  ClearLines();
  Console("L ALL");
  EXPECT_TRUE(HasLine(" Recno DT/Time: Name,  City,,Status,Note"));
}

TEST_F(Listing, SingleRecords) {
  Fill();
  struct Case {
    const char* line;
    std::vector<std::string> out;
  } cases[] = {
      {"L 3", {header, Line(3)}},
      {"L 5", {header, "Record marked as deleted."}},
      {"L 5,", {header, "Record marked as deleted."}},
      {"L 19", {header, Line(19)}},
      {"L 0", {"Invalid recno for list request."}},
      {"L 20", {"Invalid recno for list request."}},
      {"L X", {"List request invalid. Usage: \"l recno[,recno]\", recno>0."}},
      {"L ,", {"List syntax is \"l all\" or \"l recno[,recno]\"."}},
      {"L   ", {"Input ignored."}},  // trimmed to "L": not a list line at all
  };
  for (const auto& c : cases) {
    ClearLines();
    Console(c.line);
    std::vector<std::string> got(Lines().begin() + 1, Lines().end());
    EXPECT_EQ(got, c.out) << c.line;
  }
}

TEST_F(Listing, Ranges) {
  Fill();
  std::vector<std::string> three_to_seven = {header, Line(3), Line(4), Line(6), Line(7), "End of listing."};
  std::vector<std::string> to_the_end = {header};
  for (int r = 15; r <= 19; ++r) to_the_end.push_back(Line(r));
  to_the_end.push_back("End of listing.");
  const std::string usage = "List request invalid. Usage: \"l recno[,recno]\", recno>0.";
  struct Case {
    const char* line;
    std::vector<std::string> out;
  } cases[] = {
      {"L 3,7", three_to_seven},
      {"L 3 , 7 , 99", three_to_seven},
      {"L 6,6", {header, Line(6), "End of listing."}},
      {"L 5,5", {header, "End of listing."}},
      {"L 15,999", to_the_end},
      {"L 7,5", {"List request invalid. recno2 must be > recno1."}},
      {"L 0,5", {usage}},
      {"L 20,25", {usage}},
      {"L 3,X", {usage}},
      {"L 3,0", {usage}},
  };
  for (const auto& c : cases) {
    ClearLines();
    Console(c.line);
    std::vector<std::string> got(Lines().begin() + 1, Lines().end());
    EXPECT_EQ(got, c.out) << c.line;
  }
}

TEST_F(Listing, ListAll) {
  Console("L ALL");
  std::vector<std::string> empty = {"L ALL", "Records in DataFile VORNDATA.DAT at 1200 on 15",
                                    "0 Records in use", header, "End of listing."};
  EXPECT_EQ(Lines(), empty);

  Fill();
  // The command came from channel 3 in lower case; 18 records are in use because record 5 is
  // deleted.
  User("l all", 3);
  EXPECT_TRUE(HasLine("Channel A3 issued LIST ALL command."));
  EXPECT_TRUE(Replied("18 Records in use"));
}

TEST_F(Listing, RecordNumbersBeyond16Bits) {
  Console("L 40000");
  EXPECT_EQ(Lines().back(), "Invalid recno for list request.");
  Console("L 1,40000");
  EXPECT_EQ(Lines().back(), "List request invalid. Usage: \"l recno[,recno]\", recno>0.");
  // A number too large for 32 bits gets the usage text.
  Console("L 99999999999");
  EXPECT_EQ(Lines().back(), "List request invalid. Usage: \"l recno[,recno]\", recno>0.");
}

// ------------------------------------------------------------ report files

class Report : public Listing {
 protected:
  Report() : faulty(fake.real_files.get()) {
    std::filesystem::create_directory(dir.path() + "/floppy");
    // The subdirectory floppy stands in as drive A:, so reports land there.
    fake.real_files->SetDriveDir('A', dir.path() + "/floppy");
  }
  ~Report() override { fake.UseFiles(fake.real_files.get()); }
  // The report name carries the current time, 1200.
  std::string ReportText() { return dir.Read("floppy/VRDT1200.RPT"); }
  FaultFileSystem faulty;
};

TEST_F(Report, ListingPartOfTheFile) {
  Widths[1] = 4;
  Store("SMITH", "JOHN", "X", "Y", "<SYSOP> HI", "7", "1800");
  Store("DOE", "", "", "", "GONE");
  Store("AL", "B", "C", "D", "M", "9", "0001");
  Console("D 2");
  ClearLines();
  EXPECT_TRUE(MakeReport('A'));
  EXPECT_EQ(Lines().front(), "Writing VORN/Data report to A:VRDT1200.RPT");
  EXPECT_EQ(Lines().back(), "VORN/Data report complete.");
  std::string text = ReportText();
  const std::string listing =
      "Records in DataFile VORNDATA.DAT at 1200 on 15\r\n"
      "2 Records in use\r\n"
      " Recno DT/Time: Field 1,Field 2,Field 3,Field 4,Message\r\n"
      " 1     7/1800: SMITH,JOHN,X,Y,<SYSOP> HI\r\n"
      " 3     9/0001: AL,  B,C,D,M\r\n"
      "End of listing.\r\n";
  ASSERT_GE(text.size(), listing.size());
  EXPECT_EQ(text.substr(text.size() - listing.size()), listing);
  // The report begins with the field-1 summary and ends with the listing.
  EXPECT_EQ(text.rfind("VORN/Data summary on Field 1 at 1200\r\n", 0), 0u);
}

TEST_F(Report, NotOnTheDriveTheProgramRunsFrom) {
  fake.real_files->SetDriveDir('A', dir.path());  // the working directory is drive A:
  // Writing to the drive that holds the database is refused with a pointer to the other drive;
  // MakeReport still returns true and writes no file.
  EXPECT_TRUE(MakeReport('A'));
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "Error:  Drive A: in use by database files. Use F8 to save to B:");
  EXPECT_FALSE(dir.Exists("VRDT1200.RPT"));

  fake.real_files->SetDriveDir('B', dir.path());
  fake.real_files->SetDriveDir('A', "");
  ClearLines();
  EXPECT_TRUE(MakeReport('B'));
  EXPECT_EQ(Lines().at(0), "Error:  Drive B: in use by database files. Use F7 to save to A:");
}

TEST_F(Report, DriveNotReady) {
  // Drive B has no mapping here, so the open fails with "Drive not ready" and MakeReport returns
  // false.
  EXPECT_FALSE(MakeReport('B'));
  std::vector<std::string> expected = {"Writing VORN/Data report to B:VRDT1200.RPT",
                                       "Error opening file B:VRDT1200.RPT Drive not ready."};
  EXPECT_EQ(Lines(), expected);
}

TEST_F(Report, GetDirFailure) {
  fake.UseFiles(&faulty);
  faulty.FailCurrentDir(152);
  EXPECT_FALSE(MakeReport('A'));
  EXPECT_EQ(Lines(), std::vector<std::string>{"Error on GetDir Drive not ready."});
}

TEST_F(Report, WriteFailureStopsTheReport) {
  Store("A", "B", "C", "D", "M");
  fake.UseFiles(&faulty);
  for (int good_writes : {0, 3, 6}) {
    ClearLines();
    // With 0, 3 or 6 good writes, the next write fails with 101; the report then stops and the
    // close error reports number 0.
    faulty.FailWrite(good_writes + 1, 101, "", -1);  // every write after the good ones
    EXPECT_FALSE(MakeReport('A')) << good_writes;
    std::vector<std::string> tail(Lines().end() - 2, Lines().end());
    std::vector<std::string> expected = {"Error writing report file. Disk write error.",
                                         "Error closing file. DOS reports error number 0"};
    EXPECT_EQ(tail, expected) << good_writes;
    EXPECT_FALSE(HasLine("VORN/Data report complete."));
  }
}

TEST_F(Report, CloseFailure) {
  fake.UseFiles(&faulty);
  // A failed close alone is enough to make MakeReport return false.
  faulty.FailClose(101);
  EXPECT_FALSE(MakeReport('A'));
  EXPECT_EQ(Lines().back(), "Error closing file A:VRDT1200.RPT Disk write error.");
}

TEST(ListingErrors, DosErrorTexts) {
  struct Case {
    int16_t n;
    const char* text;
  } cases[] = {
      {100, "Disk read error."},          {101, "Disk write error."},
      {106, "Invalid numeric format."},   {150, "Disk is write protected."},
      {152, "Drive not ready."},          {162, "Hardware failure."},
      {163, "MODULE IEAXPSIM NOT FOUND"}, {0, "DOS reports error number 0"},
      {5, "DOS reports error number 5"},  {164, "DOS reports error number 164"},
  };
  // Codes without their own text fall back to "DOS reports error number n", as 0, 5 and 164 show.
  for (const auto& c : cases) EXPECT_EQ(DosErrorText(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace vorn
