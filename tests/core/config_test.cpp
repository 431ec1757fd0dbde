/*
 * Drives ReadConfig through a VORNDATA.CFG written into the test directory, and checks both the
 * exact console lines it prints and the globals it sets. The fixture empties CommandLineArgs and
 * presets PageCacheSlots, so every test starts from the same state. Read writes the file, runs the
 * reader and turns a ProgramExit into its exit code, so a test can tell a normal return (nullopt)
 * from a fatal stop. The settings are globals that outlive a read, which is why the table-driven
 * tests call ApplyDefaults and ClearLines before each case. FaultFileSystem wraps the real files
 * to answer directory searches and reads with chosen errors.
 */
#include "core/config.h"

#include <filesystem>
#include <functional>
#include <optional>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/program.h"
#include "platform/fault_files.h"
#include "support/fixture.h"

namespace vorn {
namespace {

class ConfigKeywords : public VornTest {
 protected:
  ConfigKeywords() {
    CommandLineArgs.clear();
    // 33 is the lowest PAGECACHE value the reader accepts (PAGECACHE 32 is rejected, 33 kept), so
    // a rejected PAGECACHE line can be seen to leave this value alone.
    PageCacheSlots = 33;
  }
  // Clearing the arguments again keeps a file name given by one test from being read by the next.
  ~ConfigKeywords() override { CommandLineArgs.clear(); }

  // Writes VORNDATA.CFG and reads it; the exit code when the program ended.
  std::optional<int> Read(const std::string& text) {
    dir.Write("VORNDATA.CFG", text);
    try {
      // ReadConfig ends the program by throwing ProgramExit, so the code is caught here rather
      // than letting the test stop.
      ReadConfig();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return std::nullopt;
  }
  // Path keywords check that their directory exists; these names are found even though the reader
  // upper-cases the paths, as DATA, ndx and Pub show.
  void MakeDirs(std::initializer_list<const char*> names) {
    for (const char* n : names) std::filesystem::create_directories(dir.path() + "/" + n);
  }
};

// A missing file keeps TNCOFF false and ShownIntf at 1. A file found without any ATTACH line sets
// TNCOFF and sets ShownIntf to 0 instead (see NoAttachLineMeansNoTnc).
TEST_F(ConfigKeywords, MissingFileKeepsDefaultsAndSaysSo) {
  ReadConfig();
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Configuration file VORNDATA.CFG not found:  Using defaults and NO TNC support."});
  EXPECT_EQ(IntfCount, 0);
  EXPECT_FALSE(TNCOFF);
  EXPECT_EQ(ShownIntf, 1);
  EXPECT_FALSE(PollingEnabled);
  EXPECT_EQ(DbPath, ".\\");
}

TEST_F(ConfigKeywords, FirstArgumentNamesTheFileInUpperCase) {
  dir.Write("net.cfg", "LOGALL\n");
  // The first argument replaces the default file name and is stored upper-cased.
  CommandLineArgs = {"net.cfg"};
  ReadConfig();
  EXPECT_EQ(ConfigName, "NET.CFG");
  EXPECT_TRUE(HasLine("Configuration file NET.CFG found"));
  EXPECT_TRUE(LogAll);
}

// Every keyword, with good and bad values, in one file: the exact console
// lines and the settings that result.
TEST_F(ConfigKeywords, FullFileGivesExactMessagesAndSettings) {
  MakeDirs({"BAK", "DATA", "ndx", "Pub", "JRN"});
  auto exit_code = Read(
      "; VORN/Data test configuration\r\n"
      "   ; an indented comment\r\n"
      "\r\n"
      "STARTUP PROMPT\r\n"
      "BACKUP C:\\BAK\\ 20\r\n"
      "DBPATH C:\\DATA\r\n"
      "INDEXPATH ndx\r\n"
      "PUBLICPATH PUB;\\\r\n"
      "JOURNAL JRN 40\r\n"
      "RETRY 0\r\n"
      "PCPARETRY 10001\r\n"
      "BPQRETRY 500\r\n"
      "LOGALL\r\n"
      "BEACON 30 Net control here\r\n"
      "PRINTER 4\r\n"
      "labels=Name,City,,Status\r\n"
      "WIDTHS=10,*,25,5\r\n"
      "ATTACH NET1 TYPE=DED BAUD=9600 PORT=1 USERS=5 DELETEON\r\n"
      "ATTACH SWITCH TYPE=BPQ BPQVEC=127\r\n"
      "ATTACH BAD TYPE=DED BAUD=100 PORT=2\r\n"
      "ATTACH PC TYPE=DRSI USERS=11\r\n"
      "ATTACH PC TYPE=DRSI DRSIVEC=96 AUTOEXEC=pc.tnc\r\n"
      "ATTACH LONGNAME12 TYPE=TTY BAUD=1200 PORT=2\r\n"
      "ATTACH FIFTH TYPE=BPQ\r\n"
      "SERIALPORT 1 /dev/ttyUSB0\r\n"
      "SOFTINT 127 LocalHost:8001\r\n"
      "PAGECACHE 4000\r\n"
      "PRINTERDEVICE 2 /tmp/Lpt2.out\r\n"
      "RESETLINE /dev/ttyACM0\r\n"
      "REPORTDRIVE B /media/Floppy\r\n"
      "Frobnicate yes\r\n"
      "SERIALPORT 0 /dev/ttyS9\r\n"
      "PAGECACHE 10\r\n");
  ASSERT_FALSE(exit_code);
  // PRINTER 4 is out of range and falls back to LPT1. The labels echo ends in a comma, and the
  // width 25 is shown as *. LONGNAME12 is cut to eight letters. Any ATTACH that fails, whether on
  // baud, users or the four-slot limit, ends in the unknown-keyword warning. SERIALPORT 0 and
  // PAGECACHE 10 are rejected the same way.
  std::vector<std::string> expected = {
      "Configuration file VORNDATA.CFG found",
      "Error specifying printer port.  Set to LPT1.",
      "Labels set to: Name,City,,Status,",
      " Widths now: 10,*,*,5",
      // NET1
      "Attaching: NET1 at MBBIOS port#,1.",
      "  at 9600 baud.  Max users = 5",
      "AUTOEXEC filename = NUL",
      "AUTOSHUT filename = NUL",
      "Interface type is DED",
      "DELETEON is TRUE",
      // SWITCH
      "BPQVEC (software interrupt vector) is 127",
      "Attaching: SWITCH to BPQ switch",
      "Interface type is BPQ (virtual DED host mode)Max users = 10",
      "Using software interrupt vector 127",
      "AUTOEXEC filename = NUL",
      "AUTOSHUT filename = NUL",
      "DELETEON is FALSE",
      // BAD: 100 baud is no speed of the port
      "Attaching: BAD at MBBIOS port#,2.",
      "  at 100 baud.  Max users = 10",
      "AUTOEXEC filename = NUL",
      "AUTOSHUT filename = NUL",
      "Interface type is DED",
      "DELETEON is FALSE",
      "RS232 initialization for this port failed.",
      "Warning: Unrecognized keyword \"ATTACH\" in config file...ignored.",
      // PC with 11 users
      "DRSIVEC (software interrupt vector) is 255",
      "Error: USERS= not specified correctly",
      "Warning: Unrecognized keyword \"ATTACH\" in config file...ignored.",
      // PC
      "DRSIVEC (software interrupt vector) is 96",
      "Attaching: PC at DRSI port#,0.",
      "Interface type is DRSI Max users = 10",
      "Using software interrupt vector 96",
      "AUTOEXEC filename = PC.TNC",
      "AUTOSHUT filename = NUL",
      "DELETEON is FALSE",
      // LONGNAME12
      "Attaching: LONGNAME at MBBIOS port#,2.",
      "  at 1200 baud.  Max users = 10",
      "AUTOEXEC filename = NUL",
      "AUTOSHUT filename = NUL",
      "Interface type is TTY",
      "DELETEON is FALSE",
      "Error:  Too many interfaces already in use.",
      "Warning: Unrecognized keyword \"ATTACH\" in config file...ignored.",
      "Warning: Unrecognized keyword \"FROBNICATE\" in config file...ignored.",
      "Warning: Unrecognized keyword \"SERIALPORT\" in config file...ignored.",
      "Warning: Unrecognized keyword \"PAGECACHE\" in config file...ignored.",
  };
  // The whole list is compared in order, so the position of each attach message and warning
  // matters as much as its wording.
  EXPECT_EQ(Lines(), expected);

  EXPECT_TRUE(StartupPrompt);
  EXPECT_EQ(BackupPath, "C:\\BAK\\");
  EXPECT_EQ(BackupInterval, 20);
  // A trailing backslash is appended to a path given without one.
  EXPECT_EQ(DbPath, "C:\\DATA\\");
  EXPECT_EQ(IndexPath, "NDX\\");
  EXPECT_EQ(PublicPath, "PUB\\");
  EXPECT_EQ(JournalPath, "JRN\\");
  // JOURNAL 40 is not kept and 25 is stored, while 7 is kept and a missing or zero interval gives
  // 1 (see NumericSettings).
  EXPECT_EQ(JournalInterval, 25);
  // RETRY accepts 1 to 1000. The 0 given here is replaced by 50.
  EXPECT_EQ(RetryCount, 50);
  // PCPARETRY 10001 is one above the largest kept value, 10000, so 250 is stored.
  EXPECT_EQ(PcpaRetry, 250);
  EXPECT_EQ(BpqRetry, 500);
  EXPECT_TRUE(LogAll);
  EXPECT_EQ(BeaconInterval, 30);
  // The beacon text is stored upper-cased.
  EXPECT_EQ(BeaconText, "NET CONTROL HERE");
  // PRINTER is one-based on the line and zero-based when stored: the rejected 4 gives 0, and 3
  // would give 2.
  EXPECT_EQ(PrinterPort, 0);
  // Labels are indexed from 1. The empty third field stores "", and Labels[5], which is "Message"
  // after ApplyDefaults, is emptied because the line lists only four labels.
  EXPECT_EQ(Labels[1], "Name");
  EXPECT_EQ(Labels[3], "");
  EXPECT_EQ(Labels[5], "");
  EXPECT_EQ(Widths[2], -1);
  EXPECT_EQ(Widths[4], 5);

  // Seven ATTACH lines give four interfaces: BAD fails its port setup, the first PC asks for 11
  // users, and FIFTH finds all four slots in use.
  EXPECT_EQ(IntfCount, 4);
  EXPECT_FALSE(TNCOFF);
  // Polling turns on once at least one interface is attached.
  EXPECT_TRUE(PollingEnabled);
  EXPECT_EQ(IntfTable[1].Name, "NET1");
  EXPECT_EQ(IntfTable[1].Kind, KindDED);
  EXPECT_EQ(IntfTable[1].MaxUsers, 5);
  EXPECT_TRUE(IntfTable[1].RemoteDelete);
  EXPECT_EQ(IntfTable[2].Kind, KindBPQ);
  EXPECT_EQ(BpqVector, 127);
  EXPECT_EQ(IntfTable[3].Name, "PC");
  EXPECT_EQ(IntfTable[3].Kind, KindDRSI);
  EXPECT_EQ(DrsiVector, 96);
  EXPECT_EQ(IntfTable[4].Name, "LONGNAME");
  EXPECT_EQ(IntfTable[4].Kind, KindTTY);
  // Only NET1 (PORT=1, 9600 baud) and LONGNAME12 (PORT=2, 1200 baud) reach the serial layer, which
  // numbers ports from 0. BAD's 100 baud gives no line-control byte, so no init for it is
  // recorded.
  ASSERT_EQ(fake.serial.inits.size(), 2u);
  EXPECT_EQ(fake.serial.inits[0].port, 0);
  EXPECT_EQ(fake.serial.inits[0].lcr, 0xE3);
  EXPECT_EQ(fake.serial.inits[1].port, 1);
  EXPECT_EQ(fake.serial.inits[1].lcr, 0x83);

  // The Linux keywords keep the case of their paths.
  EXPECT_EQ(fake.serial.devices[0], "/dev/ttyUSB0");
  // SERIALPORT 0 was rejected, so nothing is stored under port -1.
  EXPECT_EQ(fake.serial.devices.count(-1), 0u);
  EXPECT_EQ(fake.streams.endpoints[127], "LocalHost:8001");
  // 4000 is kept; the later PAGECACHE 10 is refused and does not overwrite it.
  EXPECT_EQ(PageCacheSlots, 4000);
  // PRINTERDEVICE 2 is stored under the zero-based index 1.
  EXPECT_EQ(fake.printer.devices[1], "/tmp/Lpt2.out");
  EXPECT_EQ(fake.reset.device, "/dev/ttyACM0");
}

TEST_F(ConfigKeywords, NumericSettings) {
  MakeDirs({"BAK", "JRN"});
  struct Case {
    const char* line;
    std::function<void()> check;
  } cases[] = {
      {"BACKUP C:\\BAK\\ 20", [] { EXPECT_EQ(BackupInterval, 20); }},
      {"BACKUP C:\\BAK", [] { EXPECT_EQ(BackupInterval, 50); }},
      {"BACKUP C:\\BAK 0", [] { EXPECT_EQ(BackupInterval, 0); }},
      {"BACKUP C:\\BAK -3", [] { EXPECT_EQ(BackupInterval, 50); }},
      {"BACKUP C:\\BAK 20 entries", [] { EXPECT_EQ(BackupInterval, 50); }},
      {"JOURNAL C:\\JRN 40", [] { EXPECT_EQ(JournalInterval, 25); }},
      {"JOURNAL C:\\JRN", [] { EXPECT_EQ(JournalInterval, 1); }},
      {"JOURNAL C:\\JRN 0", [] { EXPECT_EQ(JournalInterval, 1); }},
      {"JOURNAL C:\\JRN 7", [] { EXPECT_EQ(JournalInterval, 7); }},
      {"RETRY 0", [] { EXPECT_EQ(RetryCount, 50); }},
      {"RETRY 1001", [] { EXPECT_EQ(RetryCount, 50); }},
      {"RETRY abc", [] { EXPECT_EQ(RetryCount, 50); }},
      {"RETRY 1000", [] { EXPECT_EQ(RetryCount, 1000); }},
      {"PCPARETRY 10000", [] { EXPECT_EQ(PcpaRetry, 10000); }},
      {"PCPARETRY 0", [] { EXPECT_EQ(PcpaRetry, 250); }},
      {"BPQRETRY 30000", [] { EXPECT_EQ(BpqRetry, 30000); }},
      {"BPQRETRY 30001", [] { EXPECT_EQ(BpqRetry, 2000); }},
      {"BEACON 30 Net control here",
       [] {
         EXPECT_EQ(BeaconInterval, 30);
         EXPECT_EQ(BeaconText, "NET CONTROL HERE");
       }},
      {"BEACON 0 Net control here", [] { EXPECT_EQ(BeaconInterval, 0); }},
      {"BEACON x", [] { EXPECT_EQ(BeaconInterval, 0); }},
      {"STARTUP PROMPT", [] { EXPECT_TRUE(StartupPrompt); }},
      {"STARTUP p", [] { EXPECT_TRUE(StartupPrompt); }},
      {"STARTUP AUTO", [] { EXPECT_FALSE(StartupPrompt); }},
      {"STARTUP", [] { EXPECT_FALSE(StartupPrompt); }},
      {"PRINTER 3", [] { EXPECT_EQ(PrinterPort, 2); }},
      {"PRINTER 0", [] { EXPECT_EQ(PrinterPort, 0); }},
      {"   logall   ", [] { EXPECT_TRUE(LogAll); }},
      {"PAGECACHE 33", [] { EXPECT_EQ(PageCacheSlots, 33); }},
      {"PAGECACHE 100000", [] { EXPECT_EQ(PageCacheSlots, 100000); }},
      {"UsersFile /etc/Vorn/Users.pwd", [] { EXPECT_EQ(UsersFile, "/etc/Vorn/Users.pwd"); }},
      {"IDLE 0", [] { EXPECT_EQ(IdleMinutes, 0); }},
      {"IDLE 90", [] { EXPECT_EQ(IdleMinutes, 90); }},
      {"IDLE 10080", [] { EXPECT_EQ(IdleMinutes, 10080); }},
  };
  // Each line is read on its own. BACKUP with a missing, negative or trailing-text interval stores
  // 50, not the default 10, while 0 is kept. IDLE accepts 0 to 10080. STARTUP is set by PROMPT or
  // p and cleared by AUTO or by no word at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ApplyDefaults();
    StartupPrompt = true;  // so that STARTUP can be seen clearing it
    // A nonzero start shows that BEACON 0 and BEACON x both leave the interval at 0 rather than
    // untouched.
    BeaconInterval = 99;
    ClearLines();
    ASSERT_FALSE(Read(std::string(c.line) + "\n"));
    c.check();
  }
}

TEST_F(ConfigKeywords, RejectedLinesGiveTheWarningAndChangeNothing) {
  const char* lines[] = {
      "SERIALPORT 0 /dev/ttyS0",
      "SERIALPORT 1",
      "SOFTINT 256 host:1",
      "SOFTINT 5",
      "PAGECACHE 32",
      "PAGECACHE 100001",
      "PAGECACHE lots",
      "USERSFILE",
      "IDLE",
      "IDLE -1",
      "IDLE 10081",
      "IDLE 99999999999",
      "IDLE 5m",
      "PRINTERDEVICE 4 /tmp/x",
      "PRINTERDEVICE 1",
      "RESETLINE",
      "REPORTDRIVE C /tmp",
      "REPORTDRIVE A",
      "DBPATH",
      "BACKUP \\ 5",
      "ATTACH",
      "LABELS: no equals sign",
      "Labels=Name",
      "WIDTHS 10,20",
      "XYZZY",
      "DBPATH=C:\\DATA",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ApplyDefaults();
    // Set again after ApplyDefaults so that the check below has a known value to compare against.
    PageCacheSlots = 33;
    ClearLines();
    ASSERT_FALSE(Read(std::string(line) + "\n"));
    // The keyword is the text up to the first blank, upper-cased. DBPATH=C:\DATA has no blank, so
    // the whole line is quoted, and Labels=Name gives LABELS=NAME.
    std::string keyword = Upper(std::string(line).substr(0, std::string(line).find(' ')));
    EXPECT_EQ(Lines().back(), "Warning: Unrecognized keyword \"" + keyword + "\" in config file...ignored.");
    // These values are the defaults, so any rejected line that had partly applied would show here.
    EXPECT_EQ(PageCacheSlots, 33);
    EXPECT_EQ(DbPath, ".\\");
    EXPECT_EQ(BackupPath, ".\\");
    EXPECT_EQ(BackupInterval, 10);
    EXPECT_EQ(UsersFile, "");
    EXPECT_EQ(IdleMinutes, 30);
  }
  // None of the rejected device keywords reached the platform fakes.
  EXPECT_TRUE(fake.serial.devices.empty());
  EXPECT_TRUE(fake.streams.endpoints.empty());
  EXPECT_TRUE(fake.printer.devices.empty());
  EXPECT_EQ(fake.reset.device, "");
}

TEST_F(ConfigKeywords, NoAttachLineMeansNoTnc) {
  ASSERT_FALSE(Read("LOGALL\n"));
  EXPECT_EQ(IntfCount, 0);
  EXPECT_TRUE(TNCOFF);
  EXPECT_EQ(ShownIntf, 0);
  EXPECT_FALSE(PollingEnabled);
}

TEST_F(ConfigKeywords, LongLinesAreCutAndBlankLinesSkipped) {
  // The beacon text is cut where the line reaches 255 characters.
  std::string text(300, 'x');
  // Leading blank and whitespace-only lines are skipped. The last line has no line end.
  ASSERT_FALSE(Read("\n   \nBEACON 5 " + text + "\nLOGALL"));
  // "BEACON 5 " takes 9 of the 255 characters, which leaves 246 for the text.
  EXPECT_EQ(BeaconText.size(), 255u - 9u);
  EXPECT_TRUE(LogAll);  // a last line without a line end is read too
  // The only line printed is the "found" message, so the skipped lines produce no warning.
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ConfigKeywords, KeywordGivenTwiceTakesTheLaterValue) {
  ASSERT_FALSE(Read("RETRY 10\nRETRY 20\n"));
  EXPECT_EQ(RetryCount, 20);
}

TEST_F(ConfigKeywords, ReportDriveNamesTheDirectoryOfADrive) {
  MakeDirs({"Floppy"});
  // A lower-case drive letter with a colon is accepted.
  ASSERT_FALSE(Read("REPORTDRIVE a: " + dir.path() + "/Floppy\n"));
  // After this line A: answers 0, while B:, never named here, keeps its own answer of 152.
  EXPECT_EQ(Plat().files->FindDirectory("A:"), 0);
  EXPECT_EQ(Plat().files->FindDirectory("B:"), 152);
}

// Each unusable directory ends the program with exit code 5 and its own
// message; the lines after it are not read.
TEST_F(ConfigKeywords, UnusableDirectoriesEndTheProgram) {
  FaultFileSystem files(fake.real_files.get());
  fake.UseFiles(&files);
  // D:\ODD answers 5 from the directory search; the messages below quote that number.
  files.AnswerFindDirectory("D:\\ODD", 5);
  struct Case {
    const char* line;
    std::vector<std::string> lines;
  } cases[] = {
      {"DBPATH C:\\DATA", {"DB path \"C:\\DATA\" not found on this system.", "Edit VORNDATA.CFG."}},
      {"INDEXPATH C:\\NDX\\", {"Index path \"C:\\NDX\" not found on this system.", "Edit VORNDATA.CFG."}},
      {"BACKUP C:\\BAK 5", {"Backup path \"C:\\BAK\" not found on this system.", "Edit VORNDATA.CFG."}},
      {"JOURNAL C:\\JRN", {"Journal path \"C:\\JRN\" not found on this system.", "Edit VORNDATA.CFG."}},
      {"PUBLICPATH C:\\P;UB\\", {"Public path \"C:\\PUB\" not found on this system.", "Edit VORNDATA.CFG."}},
      {"DBPATH A:\\DATA", {"Drive for DB (A:\\DATA) is not ready."}},
      {"INDEXPATH B:\\", {"Drive for Indexes (B:) is not ready."}},
      {"BACKUP A:\\BAK", {"Drive for backups (A:\\BAK) is not ready."}},
      {"JOURNAL A:\\", {"Drive for journal (A:) is not ready."}},
      {"PUBLICPATH B:\\PUB", {"Drive for Public path (B:\\PUB) is not ready."}},
      {"DBPATH D:\\ODD", {"Error on DB drive. DOS reports error #5"}},
      {"INDEXPATH D:\\ODD", {"Error on Index drive. DOS reports error #5"}},
      {"BACKUP D:\\ODD", {"Error on backup drive. DOS reports error #5"}},
      {"JOURNAL D:\\ODD", {"Error on journal drive. DOS reports error #5"}},
      {"PUBLICPATH D:\\ODD", {"Error on DB drive. DOS reports error #5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ApplyDefaults();
    ClearLines();
    // LOGALL follows the fatal line, and LogAll staying false proves the reader stopped before
    // reaching it.
    auto code = Read(std::string(c.line) + "\nLOGALL\n");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 5);
    std::vector<std::string> expected = {"Configuration file VORNDATA.CFG found"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Lines(), expected);
    EXPECT_FALSE(LogAll);
  }
}

TEST_F(ConfigKeywords, PathWhoseParentIsMissingIsAccepted) {
  // The directory search answers "path not found" (3) here, which the
  // check accepts as it accepts a root directory.
  ASSERT_FALSE(Read("DBPATH C:\\NOPE\\SUB\n"));
  EXPECT_EQ(DbPath, "C:\\NOPE\\SUB\\");
}

TEST_F(ConfigKeywords, ReadErrorEndsTheProgramWithItsNumber) {
  FaultFileSystem files(fake.real_files.get());
  fake.UseFiles(&files);
  // The read of VORNDATA.CFG is made to fail with error 100.
  files.FailRead(1, 100, "VORNDATA.CFG", -1);
  auto code = Read("LOGALL\n");
  ASSERT_TRUE(code);
  // The exit code is the read error's own number.
  EXPECT_EQ(*code, 100);
  EXPECT_EQ(Lines().back(), "Error reading configuration file VORNDATA.CFG: Disk read error");
}

TEST_F(ConfigKeywords, SampleFileReadsWithoutWarnings) {
  MakeDirs({"DATA", "BACKUP", "PUBLIC"});
  // VORN_SOURCE_DIR locates the sample configuration shipped with the sources.
  std::filesystem::copy_file(std::string(VORN_SOURCE_DIR) + "/VORNDATA.CFG.sample",
                             dir.path() + "/VORNDATA.CFG");
  ReadConfig();
  for (const std::string& line : Lines()) {
    EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
    EXPECT_EQ(line.find("Error"), std::string::npos) << line;
  }
  EXPECT_EQ(IntfCount, 1);
  EXPECT_EQ(DbPath, "C:\\DATA\\");
  EXPECT_EQ(PageCacheSlots, 2000);
  EXPECT_EQ(fake.serial.devices[0], "/dev/ttyUSB0");
}

}  // namespace
}  // namespace vorn
