/*
 * Tests CopyFile, the routine that backs up one file under a new name. Random bytes of sizes
 * around its 32768-byte buffer, and an empty file, must replace a longer old copy exactly, with
 * nothing logged. Each failure returns false and logs one line naming the file and the reason. The
 * cases are a missing source, a missing directory, a full disk and a failing read.
 */
#include "entries/backup.h"

#include <random>

#include "core/globals.h"
#include "platform/fault_files.h"
#include "support/fixture.h"

namespace vorn {
namespace {

class BackupCopy : public VornTest {
 protected:
  // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
  static std::string Bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }
};

TEST_F(BackupCopy, CopiesWholeFilesOfAnySize) {
  // Sizes around the 32768-byte buffer, and an empty file.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{177}, std::size_t{32768}, std::size_t{32769}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    std::string data = Bytes(size, static_cast<unsigned>(size));
    dir.Write("SRC.DAT", data);
    // The old copy is twice the largest source, so any tail left from it would make the comparison
    // fail.
    dir.Write("DST.BAK", std::string(200000, 'x'));  // a longer old copy is replaced
    EXPECT_TRUE(CopyFile("SRC.DAT", "DST.BAK"));
    EXPECT_EQ(dir.Read("DST.BAK"), data);
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(BackupCopy, FailuresAreLoggedWithFileAndReason) {
  FaultFileSystem files(fake.real_files.get());
  fake.UseFiles(&files);
  dir.Write("SRC.DAT", Bytes(70000, 1));

  EXPECT_FALSE(CopyFile("MISSING.DAT", "DST.BAK"));
  EXPECT_EQ(Lines().back(), "Backup: cannot read MISSING.DAT: File not found");
  EXPECT_EQ(fake.sink.bells, 1);
  EXPECT_FALSE(dir.Exists("DST.BAK"));

  EXPECT_FALSE(CopyFile("SRC.DAT", "NODIR\\DST.BAK"));
  EXPECT_EQ(Lines().back(), "Backup: cannot create NODIR\\DST.BAK: Path not found");

  // Writes to DST.BAK stop after 40000 bytes. That is more than one buffer but less than the
  // 70000-byte source, so the copy fails partway through.
  files.DiskFullAfter(40000, 0, "DST.BAK");
  EXPECT_FALSE(CopyFile("SRC.DAT", "DST.BAK"));
  EXPECT_EQ(Lines().back(), "Backup: error writing DST.BAK: Disk full - DST.BAK left as it was");
  EXPECT_FALSE(dir.Exists("DST.BAK"));
  // A failed write leaves neither the target nor a temporary file behind.
  EXPECT_FALSE(dir.Exists("DST.BAK.TMP"));

  files.Reset();
  files.FailRead(2, 100, "SRC.DAT", -1);  // one read passes, then every one fails
  EXPECT_FALSE(CopyFile("SRC.DAT", "DST.BAK"));
  EXPECT_EQ(Lines().back(), "Backup: error reading SRC.DAT: Disk read error - DST.BAK left as it was");
}

}  // namespace
}  // namespace vorn
