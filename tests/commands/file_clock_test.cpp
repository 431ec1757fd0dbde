#include "commands/file_clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/globals.h"
#include "platform/fault_files.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

class PublicFiles : public DatabaseTest {
 protected:
  PublicFiles() {
    std::filesystem::create_directory(dir.path() + "/PUB");
    PublicPath = "PUB\\";
  }
  // The lines after the echo of the console line.
  std::vector<std::string> Said() const {
    return std::vector<std::string>(Lines().begin() + 1, Lines().end());
  }
};

TEST_F(PublicFiles, DisabledWithoutPublicPath) {
  PublicPath.clear();
  Console("GET INFO");
  Console("DIR");
  EXPECT_TRUE(HasLine("Get filename disabled by sysop."));
  EXPECT_TRUE(HasLine("Public directory disabled by sysop."));
}

TEST_F(PublicFiles, GetSendsTheFileLineByLine) {
  dir.Write("PUB/INFO", "First line\r\nSecond, with comma\r\n\r\nlast without end");
  for (const char* line : {"GET INFO", "get info", "GET   info"}) {
    ClearLines();
    Console(line);
    std::vector<std::string> expected = {"First line", "Second, with comma", "", "last without end",
                                         "Get PUB\\INFO complete."};
    EXPECT_EQ(Said(), expected) << line;
  }
}

TEST_F(PublicFiles, GetCutsLongLinesAndAcceptsBareLineFeeds) {
  dir.Write("PUB/LONG.TXT", std::string(300, 'x') + "\nshort\n" + std::string(255, 'y') + "\r\n");
  Console("GET LONG.TXT");
  std::vector<std::string> expected = {std::string(255, 'x'), "short", std::string(255, 'y'),
                                       "Get PUB\\LONG.TXT complete."};
  EXPECT_EQ(Said(), expected);
}

TEST_F(PublicFiles, GetOfAMissingFile) {
  Console("GET NOPE");
  EXPECT_EQ(Said(), std::vector<std::string>{"File name PUB\\NOPE not found."});
  ClearLines();
  Console("GET");  // no blank: not a GET line at all
  EXPECT_EQ(Said(), std::vector<std::string>{"Input ignored."});
}

TEST_F(PublicFiles, GetTakesPlainNamesOnly) {
  dir.Write("SECRET.TXT", "not for the radio\n");
  std::filesystem::create_directory(dir.path() + "/PUB/SUB");
  dir.Write("PUB/SUB/X.TXT", "below the public directory\n");
  for (std::string name : {"..\\SECRET.TXT", "../SECRET.TXT", "C:SECRET.TXT", "SUB\\X.TXT", "SUB/X.TXT",
                           "\\ETC\\PASSWD", "..", "A:..SECRET.TXT"}) {
    ClearLines();
    User("GET " + name, 3);
    std::string full = "PUB\\" + name;
    EXPECT_TRUE(Replied("File name " + full + " not found.")) << name;
    EXPECT_TRUE(HasLine("GET of " + full + " from channel A3 refused: not a plain file name.")) << name;
    EXPECT_FALSE(Replied("not for the radio")) << name;
    EXPECT_FALSE(Replied("below the public directory")) << name;
  }
}

TEST_F(PublicFiles, GetOfAFileThatCannotBeRead) {
  dir.Write("PUB/BAD.TXT", "one\ntwo\n");
  FaultFileSystem files(fake.real_files.get());
  files.FailRead(1, 100, "PUB\\BAD.TXT", -1);  // every read of it
  fake.UseFiles(&files);
  User("GET BAD.TXT", 2);
  fake.UseFiles(fake.real_files.get());
  EXPECT_TRUE(HasLine("Get PUB\\BAD.TXT failed: Disk read error."));
  EXPECT_EQ(UserLines(), std::vector<std::string>{"Get PUB\\BAD.TXT failed: Disk read error."});
}

TEST_F(PublicFiles, GetOnAUserChannelIsLogged) {
  dir.Write("PUB/INFO", "hello\n");
  User("get info", 2);
  EXPECT_TRUE(HasLine("Channel A2 getting PUB\\INFO"));
  EXPECT_TRUE(Replied("hello"));
  EXPECT_TRUE(Replied("Get PUB\\INFO complete."));
}

TEST_F(PublicFiles, DirOfAnEmptyDirectory) {
  std::filesystem::create_directory(dir.path() + "/PUB/SUBDIR");  // directories are not listed
  Console("DIR");
  std::vector<std::string> expected = {"Directory of PUB\\", "No files in subdirectory."};
  EXPECT_EQ(Said(), expected);
}

TEST_F(PublicFiles, DirListsNamesAndSizes) {
  dir.Write("PUB/README.TXT", std::string(512, 'r'));
  Console("DIR");
  std::vector<std::string> expected = {"Directory of PUB\\", "README.TXT          512",
                                       "Directory listing complete."};
  EXPECT_EQ(Said(), expected);
}

TEST_F(PublicFiles, DirShowsNamesTheDosWay) {
  dir.Write("PUB/notes.txt", "abc");
  dir.Write("PUB/MY_FILE.TXT", "");
  dir.Write("PUB/AVERYLONGNAME.TEXT", "12");
  for (const char* line : {"DIR", "DIRECTORY", "DIR A:"}) {
    ClearLines();
    Console(line);
    std::vector<std::string> said = Said();
    std::sort(said.begin() + 1, said.end() - 1);
    std::vector<std::string> expected = {"Directory of PUB\\", "AVERYLONGNAM        2",
                                         "MY                  0", "NOTES.TXT           3",
                                         "Directory listing complete."};
    EXPECT_EQ(said, expected) << line;
  }
  ClearLines();
  User("dir", 4);
  EXPECT_TRUE(HasLine("Channel A4 used DIR cmd"));
}

// GET sends exactly what DIR lists: regular files of the public directory.
// A link out of it, a link to a device, a FIFO and a directory are neither
// listed nor sent, and the refused GET is logged.
TEST_F(PublicFiles, GetAndDirAgreeOnRegularFilesOfTheDirectoryOnly) {
  namespace fs = std::filesystem;
  dir.Write("PUB/INFO", "public\n");
  dir.Write("SECRET.TXT", "not for the radio\n");
  fs::create_symlink(dir.path() + "/SECRET.TXT", dir.path() + "/PUB/LEAK");
  fs::create_symlink("/dev/zero", dir.path() + "/PUB/ZERO");
  ASSERT_EQ(::mkfifo((dir.path() + "/PUB/FIFO").c_str(), 0644), 0);
  fs::create_directory(dir.path() + "/PUB/SUB");
  User("DIR", 2);
  std::vector<std::string> listed = {"Directory of PUB\\", "INFO                7",
                                     "Directory listing complete."};
  EXPECT_EQ(UserLines(), listed);
  for (const char* name : {"LEAK", "ZERO", "FIFO", "SUB"}) {
    ClearLines();
    User(std::string("GET ") + name, 2);
    const std::string full = std::string("PUB\\") + name;
    EXPECT_EQ(UserLines(), std::vector<std::string>{"File name " + full + " not found."}) << name;
    EXPECT_TRUE(
        HasLine("GET of " + full + " from channel A2 refused: not a regular file of the public directory."))
        << name;
  }
  ClearLines();
  User("GET INFO", 2);
  EXPECT_EQ(UserLines(), (std::vector<std::string>{"public", "Get PUB\\INFO complete."}));
}

// One GET sends at most the first megabyte of a file, and says so.
TEST_F(PublicFiles, GetSendsAtMostOneMegabyte) {
  const std::string line(99, 'x');  // 100 bytes with the line end
  std::string text;
  for (int i = 0; i < 10486; ++i) text += line + "\n";  // 1,048,600 bytes
  dir.Write("PUB/BIG.TXT", text);
  dir.Write("PUB/EXACT.TXT", text.substr(0, 1048576));
  Console("GET BIG.TXT");
  int sent = 0;
  for (const std::string& l : Lines()) sent += l.rfind("xxx", 0) == 0;
  EXPECT_EQ(sent, 10486);  // 10,485 whole lines and the first 76 bytes of the next
  EXPECT_EQ(Lines().back(), "Get PUB\\BIG.TXT cut: only the first 1048576 bytes are sent.");
  ClearLines();
  Console("GET EXACT.TXT");  // exactly the bound: complete
  EXPECT_EQ(Lines().back(), "Get PUB\\EXACT.TXT complete.");
}

// -------------------------------------------------------- the clock command

class ClockCommand : public DatabaseTest {};

TEST_F(ClockCommand, SetsTheProgramClockAtTheConsole) {
  Console(std::string(1, SysopMarker) + "d 1991 4 20 18 5");
  std::vector<std::string> expected = {std::string(1, SysopMarker) + "D 1991 4 20 18 5", "Date now is 20.",
                                       "Time now is 1805.",
                                       "Channel -1 issued sysop command to set date and time."};
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(fake.clock.now.year, 1991);
  EXPECT_EQ(fake.clock.now.month, 4);
  EXPECT_EQ(fake.clock.now.hour, 18);
  EXPECT_EQ(fake.clock.now.second, 0);
}

TEST_F(ClockCommand, RefusedValues) {
  struct Case {
    const char* args;
    const char* date;
    const char* time;
  } cases[] = {
      {"D 1990 13 1 25 0", "Errors in date.", "Errors in time."},
      {"D 1990 2 30 10 0", "Errors in date.", "Time now is 1000."},
      {"D 1979 1 1 10 60", "Errors in date.", "Errors in time."},
      {"D 1992 2 29 23 59", "Date now is 29.", "Time now is 2359."},
      {"D", "Errors in date.", "Errors in time."},
  };
  for (const auto& c : cases) {
    fake.clock.Set(1990, 3, 15, 12, 0, 0);
    ClearLines();
    Console(std::string(1, SysopMarker) + c.args);
    ASSERT_EQ(Lines().size(), 4u) << c.args;
    EXPECT_EQ(Lines()[1], c.date) << c.args;
    EXPECT_EQ(Lines()[2], c.time) << c.args;
  }
}

TEST_F(ClockCommand, OtherWordsAreOnlyLogged) {
  Console(std::string(1, SysopMarker) + "  x 1990");
  EXPECT_EQ(Lines(), std::vector<std::string>{std::string(1, SysopMarker) + "X 1990"});
}

TEST_F(ClockCommand, UserChannelsCannotSetTheClock) {
  User(std::string(1, SysopMarker) + "D 1999 1 1 1 1", 3);
  EXPECT_EQ(fake.clock.now.year, 1990);
  EXPECT_EQ(fake.clock.now.hour, 12);
  EXPECT_TRUE(HasLine("Channel A3 tried the sysop command to set date and time: refused."));
  EXPECT_TRUE(Replied("Input ignored."));
  EXPECT_FALSE(Replied("Date now is 1."));
}

}  // namespace
}  // namespace vorn
