// Logins of network users: password hashes, the users file and its atomic
// rewrite, and the --passwd command.
#include "links/logins.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault_files.h"
#include "support/fixture.h"

namespace vorn {
namespace {

class LoginsTest : public VornTest {
 protected:
  // Mode keeps only the permission bits of a file in the test directory.
  std::filesystem::perms Mode(const std::string& name) const {
    return std::filesystem::status(dir.path() + "/" + name).permissions() & std::filesystem::perms::all;
  }
  // The typed lines become the answers to the password prompts, in order, before the command runs.
  int Passwd(std::vector<std::string> args, std::initializer_list<const char*> typed) {
    fake.secrets.lines.assign(typed.begin(), typed.end());
    return RunPasswd(args);
  }
};

TEST_F(LoginsTest, HashesAreSaltedAndChecked) {
  // Two hashes of one password differ, so each carries its own salt, and the prefix fixes Argon2id
  // with its memory, time and parallelism settings.
  const std::string a = HashPassword("secret"), b = HashPassword("secret");
  EXPECT_TRUE(a.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << a;
  EXPECT_NE(a, b);  // salted
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_TRUE(PasswordMatches(a, "secret"));
  EXPECT_TRUE(PasswordMatches(b, "secret"));
  EXPECT_FALSE(PasswordMatches(a, "Secret"));
  EXPECT_FALSE(PasswordMatches(a, ""));
  // Empty, plain-text or malformed stored hashes never match.
  EXPECT_FALSE(PasswordMatches("", "secret"));
  EXPECT_FALSE(PasswordMatches("not a hash", "secret"));
  EXPECT_FALSE(PasswordMatches(std::string(500, '$'), "secret"));
}

TEST_F(LoginsTest, TheUsersFileIsPrivateAndRewrittenLineByLine) {
  // The file holds a comment, a blank line, a line without a valid entry, and the same call twice,
  // the second time in lower case.
  dir.Write("USERS.PWD", "; network users\nQ1ABC $old\n\nbroken line here\nQ2XYZ $xyz\nq1abc $dup\n");
  std::filesystem::permissions(dir.path() + "/USERS.PWD", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write |
                                                              std::filesystem::perms::others_read);
  std::string hash;
  // FindUser returns 0 when the call is found, -1 for an unknown call and 2 for a missing file.
  EXPECT_EQ(FindUser("USERS.PWD", "Q1ABC", &hash), 0);
  EXPECT_EQ(hash, "$dup");  // the last line of a call counts
  EXPECT_EQ(FindUser("USERS.PWD", "Q9NOP", &hash), -1);
  EXPECT_EQ(FindUser("NOFILE.PWD", "Q1ABC", &hash), 2);

  // The lower-case name still finds USERS.PWD. The rewrite changes the call's line, drops its
  // later duplicate, keeps comments, blanks and other lines as they were, and leaves only owner
  // read and write.
  ASSERT_EQ(SetUserHash("users.pwd", "Q1ABC", "$new"), 0);
  EXPECT_EQ(dir.Read("USERS.PWD"), "; network users\nQ1ABC $new\n\nbroken line here\nQ2XYZ $xyz\n");
  EXPECT_EQ(Mode("USERS.PWD"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A call not in the file is added at the end.
  ASSERT_EQ(SetUserHash("USERS.PWD", "Q3NEW-7", "$n7"), 0);
  EXPECT_TRUE(dir.Read("USERS.PWD").ends_with("Q2XYZ $xyz\nQ3NEW-7 $n7\n"));

  // A new file, in a folder, is private from the start.
  std::filesystem::create_directories(dir.path() + "/etc");
  ASSERT_EQ(SetUserHash("etc/logins", "Q1ABC", "$h"), 0);
  EXPECT_EQ(dir.Read("etc/logins"), "Q1ABC $h\n");
  EXPECT_EQ(Mode("etc/logins"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The temporary file is gone after a successful rewrite.
  EXPECT_FALSE(dir.Exists("etc/logins.new"));
}

TEST_F(LoginsTest, AFailedRewriteLeavesTheOldFile) {
  dir.Write("USERS.PWD", "Q1ABC $old\n");
  // Each case fails one step of writing the ".new" file. SetUserHash must return that step's code,
  // leave the old file as it was, and leave no temporary file behind.
  struct Case {
    const char* what;
    std::function<void(FaultFileSystem&)> arm;
    int code;
  } const cases[] = {
      {"create", [](FaultFileSystem& f) { f.FailOpen(".new", 5, true); }, 5},
      {"write", [](FaultFileSystem& f) { f.FailWrite(1, 101, ".new"); }, 101},
      {"disk full", [](FaultFileSystem& f) { f.DiskFullAfter(4, 101, ".new"); }, 101},
      {"sync", [](FaultFileSystem& f) { f.FailSync(101, ".new"); }, 101},
      {"close", [](FaultFileSystem& f) { f.FailClose(101, ".new"); }, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultFileSystem faults(fake.real_files.get());
    c.arm(faults);
    fake.UseFiles(&faults);
    EXPECT_EQ(SetUserHash("USERS.PWD", "Q1ABC", "$new"), c.code);
    // Real files come back before the check reads the file.
    fake.UseFiles(fake.real_files.get());
    EXPECT_EQ(dir.Read("USERS.PWD"), "Q1ABC $old\n");
    EXPECT_FALSE(dir.Exists("USERS.PWD.new"));
  }
}

TEST_F(LoginsTest, PasswdAsksTwiceAndWritesTheHash) {
  // The call is typed in lower case but appears upper-cased in the prompt and the message.
  ASSERT_EQ(Passwd({"q1abc", "USERS.PWD"}, {"Grüße 73", "Grüße 73"}), 0);
  EXPECT_EQ(fake.secrets.prompts, (std::vector<std::string>{"Password for Q1ABC: ", "Again: "}));
  EXPECT_TRUE(HasLine("Password set for Q1ABC in USERS.PWD."));
  std::string hash;
  ASSERT_EQ(FindUser("USERS.PWD", "Q1ABC", &hash), 0);
  // Checked as a telnet login types it: in the PC character set.
  EXPECT_TRUE(PasswordMatches(hash,
                              "Gr\x81\xE1"
                              "e 73"));
  // The password's digits are nowhere in the file, so it is not stored in clear.
  EXPECT_EQ(dir.Read("USERS.PWD").find("73"), std::string::npos);

  // Without a file: the USERSFILE of VORNDATA.CFG.
  dir.Write("VORNDATA.CFG", "; config\nUSERSFILE Logins.Pwd\n");
  // With only a call given, the file comes from VORNDATA.CFG, and its name keeps the case written
  // there.
  ASSERT_EQ(Passwd({"Q2XYZ"}, {"pw", "pw"}), 0);
  EXPECT_TRUE(dir.Read("Logins.Pwd").starts_with("Q2XYZ $argon2id$"));
}

// Code 2 is for bad arguments or a missing file setting, with nothing typed; code 1 is for trouble
// with what was typed or with writing. Each case checks the last line printed, and no case may
// create U.PWD.
TEST_F(LoginsTest, PasswdRefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> typed;
    int code;
    const char* said;
  } const cases[] = {
      {{}, {}, 2, "Usage: vorndata --passwd CALL [file]"},
      {{"Q1ABC", "A", "B"}, {}, 2, "Usage: vorndata --passwd CALL [file]"},
      {{"Q1ABC-16", "U.PWD"},
       {},
       2,
       "Not a call sign: Q1ABC-16 (letters and digits, an optional -SSID 0..15)"},
      {{"Q1ABC"}, {}, 2, "No users file: give one, or set USERSFILE in VORNDATA.CFG."},
      {{"Q1ABC", "U.PWD"}, {"one", "two"}, 1, "The two entries differ; nothing changed."},
      {{"Q1ABC", "U.PWD"}, {"", ""}, 1, "An empty password is refused; nothing changed."},
      {{"Q1ABC", "U.PWD"}, {"one"}, 1, "No password read; nothing changed."},
      {{"Q1ABC", "NOWHERE/U.PWD"}, {"pw", "pw"}, 1, "Cannot write NOWHERE/U.PWD: Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ClearLines();
    fake.secrets.lines.assign(c.typed.begin(), c.typed.end());
    EXPECT_EQ(RunPasswd(c.args), c.code);
    EXPECT_EQ(Lines().back(), c.said);
    EXPECT_FALSE(dir.Exists("U.PWD"));
  }
}

}  // namespace
}  // namespace vorn
