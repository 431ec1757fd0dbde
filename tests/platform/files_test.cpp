// DOS names on the Linux file system, and the fault-injecting wrapper.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/fault_files.h"
#include "platform/linux.h"
#include "support/fixture.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class PlatformFiles : public VornTest {
 protected:
  PlatformFiles() : files(MakeLinuxFileSystem()) {}
  int Put(std::string_view name, std::string_view text, OpenMode mode = OpenMode::Create) {
    std::unique_ptr<File> f;
    int r = files->Open(name, mode, &f);
    if (r != 0) return r;
    std::size_t done = 0;
    r = f->WriteAt(0, text.data(), text.size(), &done);
    f->Close();
    return r;
  }
  std::unique_ptr<FileSystem> files;
};

TEST_F(PlatformFiles, ExistingComponentsMatchWithoutRegardToCase) {
  fs::create_directories("Data/Public");
  dir.Write("Data/Public/Readme.Txt", "hello");
  std::unique_ptr<File> f;
  ASSERT_EQ(files->Open("DATA\\PUBLIC\\README.TXT", OpenMode::Read, &f), 0);
  char buf[8];
  std::size_t done = 0;
  EXPECT_EQ(f->ReadAt(0, buf, sizeof buf, &done), 0);
  EXPECT_EQ(std::string(buf, done), "hello");
  EXPECT_EQ(f->Name(), "DATA\\PUBLIC\\README.TXT");
  EXPECT_EQ(files->NativePath("data\\public\\readme.txt"), "Data/Public/Readme.Txt");
  // New files get the name as given, inside the matched directory.
  EXPECT_EQ(Put("DATA\\VORNDATA.JRN", "x"), 0);
  EXPECT_TRUE(dir.Exists("Data/VORNDATA.JRN"));
  // An exact match wins over one that differs in case.
  dir.Write("Data/vorndata.jrn", "lower");
  EXPECT_EQ(files->NativePath("DATA\\vorndata.jrn"), "Data/vorndata.jrn");
}

TEST_F(PlatformFiles, DrivesAndDevices) {
  // Another drive letter is the working directory.
  fs::create_directory("data");
  EXPECT_EQ(Put("C:\\DATA\\X.DAT", "c"), 0);
  EXPECT_EQ(dir.Read("data/X.DAT"), "c");
  EXPECT_EQ(files->NativePath("d:x.dat"), "x.dat");
  // Report drives: not ready until configured and present.
  EXPECT_EQ(Put("A:\\VRDT1200.RPT", "r"), 152);
  EXPECT_EQ(files->FindDirectory("B:"), 152);
  files->SetDriveDir('a', dir.path() + "/floppy");
  EXPECT_EQ(Put("A:\\VRDT1200.RPT", "r"), 152);  // directory missing: no disk in the drive
  fs::create_directory("floppy");
  EXPECT_EQ(Put("A:\\VRDT1200.RPT", "r"), 0);
  EXPECT_EQ(dir.Read("floppy/VRDT1200.RPT"), "r");
  EXPECT_EQ(files->FindDirectory("A:"), 0);
  // The current drive is C: unless the working directory is a report drive.
  char drive = 0;
  std::string cur;
  ASSERT_EQ(files->CurrentDir(&drive, &cur), 0);
  EXPECT_EQ(drive, 'C');
  files->SetDriveDir('B', dir.path());
  ASSERT_EQ(files->CurrentDir(&drive, &cur), 0);
  EXPECT_EQ(drive, 'B');
  EXPECT_EQ(cur, "B:\\");
  // NUL swallows everything and exists.
  EXPECT_EQ(Put("NUL", "gone"), 0);
  EXPECT_EQ(Put("nul", "gone", OpenMode::Append), 0);
  EXPECT_TRUE(files->Exists("NUL"));
  EXPECT_FALSE(dir.Exists("NUL"));
  // A FIFO nobody writes to does not hold the program in open().
  ASSERT_EQ(::mkfifo("pipe.txt", 0644), 0);
  EXPECT_TRUE(files->Exists("PIPE.TXT"));
  EXPECT_GT(files->FreeBytes(), 0);
}

TEST_F(PlatformFiles, ErrorCodes) {
  fs::create_directory("dir");
  dir.Write("file.txt", "x");
  std::unique_ptr<File> f;
  const struct {
    const char* name;
    OpenMode mode;
    int code;
  } cases[] = {
      {"MISSING.DAT", OpenMode::Read, 2},
      {"NODIR\\X.DAT", OpenMode::Read, 3},
      {"NODIR\\X.DAT", OpenMode::Create, 3},
      {"FILE.TXT\\X", OpenMode::Create, 3},
      {"DIR", OpenMode::Read, 5},
      {"DIR", OpenMode::Create, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(files->Open(c.name, c.mode, &f), c.code) << c.name;
  // A NUL inside a name would name a shorter file: refused.
  EXPECT_NE(files->Open(std::string_view("file.txt\0.bak", 13), OpenMode::Read, &f), 0);
  EXPECT_FALSE(files->Exists(std::string_view("FILE.TXT\0", 9)));
  EXPECT_EQ(files->Remove("MISSING.DAT"), 2);
  EXPECT_EQ(files->Rename("MISSING.DAT", "OTHER.DAT"), 2);
  EXPECT_EQ(files->Rename("FILE.TXT", "NODIR\\OTHER.DAT"), 3);

  // Directory search: found, path not found, no such entry, drive not ready.
  EXPECT_EQ(files->FindDirectory("DIR"), 0);
  EXPECT_EQ(files->FindDirectory("file.txt"), 0);
  EXPECT_EQ(files->FindDirectory(""), 0);
  EXPECT_EQ(files->FindDirectory("NOPE"), 18);
  EXPECT_EQ(files->FindDirectory("NOPE\\DEEPER"), 3);
  EXPECT_EQ(files->FindDirectory("A:\\REPORTS"), 152);
}

// A file read from a mapping (the record store's files) reads as with
// pread: its own writes, another handle's writes within and beyond the end,
// growth past the mapped length, reads that run past the end.
TEST_F(PlatformFiles, MappedReadsGiveWhatReadsGive) {
  std::unique_ptr<File> f, other;
  ASSERT_EQ(files->Open("M.DAT", OpenMode::Create, &f), 0);
  f->PreferMappedReads();
  auto write = [](File& to, int64_t at, const std::string& text) {
    std::size_t done = 0;
    ASSERT_EQ(to.WriteAt(at, text.data(), text.size(), &done), 0);
    ASSERT_EQ(done, text.size());
  };
  auto read = [&f](int64_t at, std::size_t n) {
    std::string buf(n, '?');
    std::size_t done = 0;
    EXPECT_EQ(f->ReadAt(at, buf.data(), n, &done), 0);
    buf.resize(done);
    return buf;
  };
  write(*f, 0, "ABCDEFGHIJ");
  EXPECT_EQ(read(2, 3), "CDE");
  write(*f, 3, "xy");  // seen at once
  EXPECT_EQ(read(0, 10), "ABCxyFGHIJ");
  ASSERT_EQ(files->Open("M.DAT", OpenMode::ReadWrite, &other), 0);
  write(*other, 5, "Q");
  write(*other, 10, "KLM");  // beyond what the mapped handle knew
  EXPECT_EQ(read(4, 9), "yQGHIJKLM");
  EXPECT_EQ(read(11, 10), "LM");  // past the end: what is there
  EXPECT_EQ(read(20, 4), "");
  // Growth far past the first mapping.
  const std::string big(20 << 20, 'z');
  write(*f, 13, big);
  write(*f, 13 + static_cast<int64_t>(big.size()), "END");
  EXPECT_EQ(read(12, 3), "Mzz");
  EXPECT_EQ(read(static_cast<int64_t>(big.size()) + 11, 10), "zzEND");
  EXPECT_EQ(f->Close(), 0);
}

// Cut short under its mapping by another handle, the file answers a read
// with what pread finds (nothing), instead of the fault that ends a program,
// and goes on working.
TEST_F(PlatformFiles, AFileCutShortUnderItsMappingGivesAShortRead) {
  std::unique_ptr<File> f, cutter;
  ASSERT_EQ(Put("C.DAT", std::string(64 << 10, 'c')), 0);
  ASSERT_EQ(files->Open("C.DAT", OpenMode::ReadWrite, &f), 0);
  f->PreferMappedReads();
  char buf[100];
  std::size_t done = 0;
  ASSERT_EQ(f->ReadAt(8192, buf, sizeof buf, &done), 0);
  ASSERT_EQ(done, sizeof buf);
  ASSERT_EQ(files->Open("C.DAT", OpenMode::Create, &cutter), 0);  // truncated to nothing
  EXPECT_EQ(f->ReadAt(40000, buf, sizeof buf, &done), 0);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(f->WriteAt(0, "new", 3, &done), 0);
  EXPECT_EQ(f->ReadAt(0, buf, 10, &done), 0);
  EXPECT_EQ(std::string(buf, done), "new");
  EXPECT_EQ(f->Close(), 0);
}

TEST_F(PlatformFiles, ListFilesGivesOrdinaryVisibleFilesInDirectoryOrder) {
  fs::create_directories("pub/sub");
  for (const char* n : {"pub/B.TXT", "pub/a.txt", "pub/.hidden", "pub/C.TXT"}) dir.Write(n, "12345");
  fs::create_symlink("/dev/null", "pub/device");
  std::vector<DirEntry> got;
  ASSERT_EQ(files->ListFiles("PUB\\", &got), 0);
  std::vector<std::string> names, expected;
  for (const DirEntry& e : got) {
    names.push_back(e.name);
    EXPECT_EQ(e.size, 5);
  }
  for (const auto& e : fs::directory_iterator("pub"))  // the directory's own order
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      expected.push_back(e.path().filename());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"B.TXT", "a.txt", "C.TXT"}));
  EXPECT_NE(files->ListFiles("NOPE\\", &got), 0);
  EXPECT_TRUE(got.empty());
}

// A public file: a regular file that is an entry of its directory.  Links
// are not followed (not even to a regular file), and nothing that could
// block, stream without end or act on a device is opened; the listing
// shows exactly the files that open.
TEST_F(PlatformFiles, ReadRegularOpensOnlyRegularFilesOfTheDirectory) {
  fs::create_directories("pub/sub");
  dir.Write("pub/INFO", "public");
  dir.Write("pub/.notes", "hidden");
  dir.Write("SECRET.TXT", "outside");
  fs::create_symlink(dir.path() + "/SECRET.TXT", "pub/LINKOUT");
  fs::create_symlink("INFO", "pub/LINKIN");
  fs::create_symlink("/dev/zero", "pub/ZERO");
  fs::create_symlink("/nowhere", "pub/DANGLING");
  ASSERT_EQ(::mkfifo("pub/FIFO", 0644), 0);
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"PUB\\INFO", 0},   {"PUB\\info", 0},     {"PUB\\LINKOUT", 5}, {"PUB\\LINKIN", 5},
      {"PUB\\ZERO", 5},   {"PUB\\DANGLING", 5}, {"PUB\\FIFO", 5},    {"PUB\\SUB", 5},
      {"PUB\\.NOTES", 2}, {"PUB\\NOPE", 2},     {"NODIR\\X", 3},
  };
  for (const auto& c : cases) {
    std::unique_ptr<File> f;
    EXPECT_EQ(files->Open(c.name, OpenMode::ReadRegular, &f), c.code) << c.name;
    EXPECT_EQ(f != nullptr, c.code == 0) << c.name;
  }
  std::unique_ptr<File> f;
  ASSERT_EQ(files->Open("PUB\\INFO", OpenMode::ReadRegular, &f), 0);
  char buf[16];
  std::size_t done = 0;
  ASSERT_EQ(f->ReadAt(0, buf, sizeof buf, &done), 0);
  EXPECT_EQ(std::string(buf, done), "public");

  std::vector<DirEntry> got;
  ASSERT_EQ(files->ListFiles("PUB\\", &got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "INFO");
}

class PlatformFaultFiles : public PlatformFiles {
 protected:
  PlatformFaultFiles() : faults(files.get()) {}
  int WriteTo(std::unique_ptr<File>& f, std::string_view text, std::size_t* done, int64_t at = 0) {
    return f->WriteAt(at, text.data(), text.size(), done);
  }
  FaultFileSystem faults;
};

TEST_F(PlatformFaultFiles, FailsTheNthTransferOfMatchingNames) {
  std::unique_ptr<File> index, data;
  ASSERT_EQ(faults.Open("F1INDEX.NDX", OpenMode::Create, &index), 0);
  ASSERT_EQ(faults.Open("VORNDATA.DAT", OpenMode::Create, &data), 0);
  faults.FailWrite(2, 101, "f1index");
  std::size_t done = 99;
  EXPECT_EQ(WriteTo(data, "d", &done), 0);  // other names do not count
  EXPECT_EQ(WriteTo(index, "1", &done), 0);
  EXPECT_EQ(WriteTo(index, "2", &done, 1), 101);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(WriteTo(index, "3", &done, 1), 0);  // once only
  EXPECT_EQ(dir.Read("F1INDEX.NDX"), "13");

  faults.FailRead(1, 100, "", -1);  // every read from now on
  char buf[4];
  EXPECT_EQ(index->ReadAt(0, buf, 2, &done), 100);
  EXPECT_EQ(data->ReadAt(0, buf, 1, &done), 100);
  faults.Reset();
  EXPECT_EQ(index->ReadAt(0, buf, 2, &done), 0);
  EXPECT_EQ(done, 2u);

  faults.FailSync(101, "VORNDATA");
  EXPECT_EQ(data->Sync(), 101);
  EXPECT_EQ(index->Sync(), 0);
  const auto& n = faults.counters();
  EXPECT_EQ(n.opens, 2);
  EXPECT_EQ(n.writes, 4);
  EXPECT_EQ(n.reads, 3);
  EXPECT_EQ(n.syncs, 2);
  EXPECT_EQ(n.failures, 4);
}

TEST_F(PlatformFaultFiles, DiskFullMakesWritesShort) {
  std::unique_ptr<File> f;
  ASSERT_EQ(faults.Open("VORNDATA.BAK", OpenMode::Create, &f), 0);
  faults.DiskFullAfter(10);
  std::size_t done = 0;
  EXPECT_EQ(WriteTo(f, "123456", &done), 0);
  EXPECT_EQ(WriteTo(f, "789abc", &done, 6), 101);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(WriteTo(f, "x", &done, 10), 101);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(dir.Read("VORNDATA.BAK"), "123456789a");
}

TEST_F(PlatformFaultFiles, FailsOpensAndFilesMayOutliveTheWrapper) {
  dir.Write("VORNDATA.JRN", "old");
  std::unique_ptr<File> f;
  faults.FailOpen("KEYSTOR.ERR", 5);
  faults.FailOpen(".JRN", 150, /*only_create=*/true);
  EXPECT_EQ(faults.Open("keystor.err", OpenMode::Create, &f), 5);
  EXPECT_EQ(faults.Open("VORNDATA.JRN", OpenMode::Append, &f), 150);
  EXPECT_EQ(faults.Open("VORNDATA.JRN", OpenMode::Read, &f), 0);
  EXPECT_FALSE(dir.Exists("keystor.err"));

  auto wrapper = std::make_unique<FaultFileSystem>(files.get());
  ASSERT_EQ(wrapper->Open("LATE.DAT", OpenMode::Create, &f), 0);
  wrapper.reset();
  std::size_t done = 0;
  EXPECT_EQ(WriteTo(f, "ok", &done), 0);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(dir.Read("LATE.DAT"), "ok");
}

// A budget of bytes for chosen names: short writes with or without an
// error code, for ever or for one write only.
TEST_F(PlatformFaultFiles, DiskFullForChosenNames) {
  struct Step {
    const char* file;
    const char* text;
    int rc;
    std::size_t done;
  };
  struct Case {
    const char* what;
    int64_t bytes;
    int code;
    const char* name_part;
    bool once;
    std::vector<Step> steps;
  } cases[] = {
      {"other names write freely, a short write may report nothing",
       4,
       0,
       ".bak",
       false,
       {{"X.DAT", "123456", 0, 6}, {"A.BAK", "123456", 0, 4}, {"A.BAK", "7", 0, 0}, {"X.DAT", "7", 0, 1}}},
      {"the budget is shared by every matching file",
       5,
       101,
       ".BAK",
       false,
       {{"A.BAK", "123", 0, 3}, {"B.BAK", "456", 101, 2}, {"A.BAK", "x", 101, 0}}},
      {"once: the writes after the short one find room",
       2,
       101,
       "",
       true,
       {{"X.DAT", "1234", 101, 2}, {"A.BAK", "5678", 0, 4}, {"X.DAT", "9", 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults.Reset();
    std::map<std::string, std::unique_ptr<File>> open;
    for (const char* name : {"X.DAT", "A.BAK", "B.BAK"})
      ASSERT_EQ(faults.Open(name, OpenMode::Create, &open[name]), 0);
    faults.DiskFullAfter(c.bytes, c.code, c.name_part, c.once);
    std::map<std::string, int64_t> at;
    for (const Step& s : c.steps) {
      std::unique_ptr<File>& f = open[s.file];
      std::size_t done = 99;
      EXPECT_EQ(WriteTo(f, s.text, &done, at[s.file]), s.rc) << s.file << " " << s.text;
      EXPECT_EQ(done, s.done) << s.file << " " << s.text;
      at[s.file] += static_cast<int64_t>(done);
      int64_t size = -1;
      EXPECT_EQ(f->Size(&size), 0);
      EXPECT_EQ(size, at[s.file]) << s.file;
    }
  }
}

TEST_F(PlatformFaultFiles, OpenFaultsByMode) {
  dir.Write("VORNDATA.DAT", "data");
  faults.FailOpenReadWrite("vorndata.dat", 5);
  struct Case {
    const char* name;
    OpenMode mode;
    int rc;
  } cases[] = {
      {"VORNDATA.DAT", OpenMode::ReadWrite, 5}, {"VORNDATA.DAT", OpenMode::Read, 0},
      {"VORNDATA.DAT", OpenMode::Append, 0},    {"OTHER.DAT", OpenMode::Create, 0},
      {"OTHER.DAT", OpenMode::ReadWrite, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> f;
    EXPECT_EQ(faults.Open(c.name, c.mode, &f), c.rc) << c.name << " " << static_cast<int>(c.mode);
    EXPECT_EQ(f != nullptr, c.rc == 0) << c.name;
  }
  EXPECT_EQ(dir.Read("VORNDATA.DAT"), "data");
  EXPECT_EQ(faults.counters().failures, 1);
  faults.Reset();
  std::unique_ptr<File> f;
  EXPECT_EQ(faults.Open("VORNDATA.DAT", OpenMode::ReadWrite, &f), 0);
}

// A failing close still closes the file; a failing CurrentDir reports only
// its code.
TEST_F(PlatformFaultFiles, CloseAndCurrentDirFaults) {
  faults.FailClose(101, ".RPT");
  faults.FailCurrentDir(152);
  std::unique_ptr<File> report, other;
  ASSERT_EQ(faults.Open("VRDT1200.RPT", OpenMode::Create, &report), 0);
  ASSERT_EQ(faults.Open("OTHER.TXT", OpenMode::Create, &other), 0);
  std::size_t done = 0;
  EXPECT_EQ(WriteTo(report, "listing", &done), 0);
  EXPECT_EQ(report->Close(), 101);
  EXPECT_EQ(other->Close(), 0);
  EXPECT_EQ(dir.Read("VRDT1200.RPT"), "listing");
  char drive = 0;
  std::string cwd = "unchanged";
  EXPECT_EQ(faults.CurrentDir(&drive, &cwd), 152);
  EXPECT_EQ(cwd, "unchanged");
  faults.Reset();
  EXPECT_EQ(faults.CurrentDir(&drive, &cwd), files->CurrentDir(&drive, &cwd));
  EXPECT_EQ(faults.counters().failures, 2);
}

// Chosen answers for directory searches and free space, and the reads seen
// by the callback; Reset gives the wrapped file system's answers back.
TEST_F(PlatformFaultFiles, ChosenAnswersAndTheReadCallback) {
  fs::create_directories("Data");
  dir.Write("Data/A.TXT", "abc");
  faults.AnswerFindDirectory("c:\\data", 152);
  faults.AnswerFindDirectory("D:\\ODD", 5);
  struct Case {
    const char* path;
    int code;  // -1: as the wrapped file system answers
  } finds[] = {{"C:\\DATA", 152}, {"D:\\odd", 5}, {"DATA", -1}, {"D:\\ODD\\SUB", -1}, {"D:\\OD", -1}};
  for (const Case& c : finds) {
    int want = c.code < 0 ? files->FindDirectory(c.path) : c.code;
    EXPECT_EQ(faults.FindDirectory(c.path), want) << c.path;
  }
  EXPECT_EQ(files->FindDirectory("DATA"), 0);
  EXPECT_NE(files->FindDirectory("D:\\ODD"), 5);

  faults.AnswerFreeBytes(-1);
  EXPECT_EQ(faults.FreeBytes(), -1);
  faults.AnswerFreeBytes(int64_t{1} << 50);
  EXPECT_EQ(faults.FreeBytes(), int64_t{1} << 50);

  std::vector<std::string> seen;
  faults.OnRead([&](const std::string& name) { seen.push_back(name); });
  faults.FailRead(2, 100, "a.txt");
  std::unique_ptr<File> f;
  ASSERT_EQ(faults.Open("DATA\\A.TXT", OpenMode::Read, &f), 0);
  char buf[4];
  std::size_t done = 0;
  EXPECT_EQ(f->ReadAt(0, buf, 3, &done), 0);
  EXPECT_EQ(f->ReadAt(0, buf, 3, &done), 100);  // the callback sees failing reads too
  EXPECT_EQ(seen, (std::vector<std::string>{"DATA\\A.TXT", "DATA\\A.TXT"}));

  faults.Reset();
  EXPECT_EQ(faults.FindDirectory("C:\\DATA"), files->FindDirectory("C:\\DATA"));
  EXPECT_NE(faults.FindDirectory("C:\\DATA"), 152);
  EXPECT_GE(faults.FreeBytes(), 0);
  EXPECT_EQ(faults.counters().free_queries, 3);
  EXPECT_EQ(f->ReadAt(0, buf, 3, &done), 0);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace vorn
