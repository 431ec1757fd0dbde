#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "commands/file_clock.h"
#include "core/config.h"
#include "core/globals.h"
#include "core/program.h"
#include "entries/database.h"
#include "entries/entry_input.h"
#include "entries/journal.h"
#include "entries/transfer.h"
#include "store/checker.h"
#include "store/errors.h"
#include "store/index.h"

namespace vorn::fuzz {

namespace {

// The file system of the real machine, confined to the fuzzing process's
// own directory, which stands for the working directory: a relative name
// lies in it, a drive C: name too, and a name that is absolute or climbs
// with ".." is refused as "access denied" (the sysop may name any file, but
// a fuzzer typing EXPORT lines must not write outside its directory).  The
// process itself keeps its working directory, so libFuzzer's own relative
// paths (corpus, artifacts) keep working.
class ConfinedFiles : public FileSystem {
 public:
  ConfinedFiles(FileSystem* base, std::string dir) : base_(base), dir_(std::move(dir) + "/") {}

  int Open(std::string_view n, OpenMode mode, std::unique_ptr<File>* out) override {
    std::string path;
    if (!Map(n, &path)) return 5;
    return base_->Open(path, mode, out);
  }
  bool Exists(std::string_view n) override {
    std::unique_ptr<File> f;
    return Open(n.substr(0, 80), OpenMode::Read, &f) == 0;
  }
  // A directory search only looks; the configuration may test any path.
  int FindDirectory(std::string_view p) override {
    std::string path;
    return base_->FindDirectory(Map(p, &path) ? std::string_view(path) : p);
  }
  int ListFiles(std::string_view p, std::vector<DirEntry>* out) override {
    out->clear();
    std::string path;
    if (!Map(p, &path)) return 3;
    return base_->ListFiles(path, out);
  }
  int64_t FreeBytes() override { return base_->FreeBytes(); }
  int CurrentDir(char* drive, std::string* dir) override { return base_->CurrentDir(drive, dir); }
  int Remove(std::string_view n) override {
    std::string path;
    return Map(n, &path) ? base_->Remove(path) : 5;
  }
  int Rename(std::string_view a, std::string_view b) override {
    std::string pa, pb;
    return Map(a, &pa) && Map(b, &pb) ? base_->Rename(pa, pb) : 5;
  }
  int SyncDir(std::string_view p) override {
    std::string path;
    return Map(p, &path) ? base_->SyncDir(path) : 3;
  }
  // Report drives stay "not ready".
  void SetDriveDir(char, const std::string&) override {}
  std::string NativePath(std::string_view n) override {
    std::string path;
    return Map(n, &path) ? base_->NativePath(path) : "";
  }

 private:
  // The DOS name inside the directory; false when it points elsewhere.
  bool Map(std::string_view dos, std::string* out) const {
    std::string n(dos);
    for (char& c : n)
      if (c == '\\') c = '/';
    if (n.size() >= 2 && n[1] == ':') {
      char d = static_cast<char>(n[0] & ~0x20);
      if (d == 'A' || d == 'B') return false;
      n.erase(0, 2);
      while (!n.empty() && n[0] == '/') n.erase(0, 1);
    } else if (!n.empty() && n[0] == '/') {
      return false;
    }
    for (std::size_t i = 0; i <= n.size();) {
      std::size_t j = n.find('/', i);
      if (j == std::string::npos) j = n.size();
      if (j - i == 2 && n.compare(i, 2, "..") == 0) return false;
      i = j + 1;
    }
    std::string upper = n;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // The null device keeps its name; everything else lives in the directory.
    *out = (upper == "NUL" || upper == "NUL:") ? n : dir_ + n;
    return true;
  }

  FileSystem* base_;
  std::string dir_;
};

struct State {
  State() {
    // Memory-backed when the machine has it: thousands of small files a second.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    tmpl += "/vorn-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) Finding("mkdtemp failed");
    dir = tmpl;
    confined = std::make_unique<ConfinedFiles>(fake.real_files.get(), dir);
    fake.UseFiles(confined.get());
    // The fuzzing process may end anywhere; the directory goes with it.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Get().dir, ec);
    });
  }
  static State& Get();
  std::string dir;
  FakePlatform fake;
  std::unique_ptr<ConfinedFiles> confined;
};

State& State::Get() {
  static State* s = new State;  // never destroyed: the exit handler needs it
  return *s;
}

// Closes every handle of the set without writing anything: whatever a
// previous input left behind is thrown away with its files.
void DropDatabaseHandles() {
  InitStore(DefaultCacheSlots);  // empties every cache slot
  DatF = DataFile{};
  for (int n = 1; n <= 4; ++n) {
    IndexFile& ix = *FieldIndex(n);
    ix.Data = DataFile{};
    ix.CacheId = 0;
    ix.Root = 0;
    ix.Position.PathDepth = 0;
  }
}

}  // namespace

FakePlatform& World() { return State::Get().fake; }

void Begin() {
  State& s = State::Get();
  FakePlatform& f = s.fake;
  ResetStoreErrors();
  DropDatabaseHandles();
  ApplyDefaults();
  PageCacheSlots = DefaultCacheSlots;
  CommandLineArgs.clear();
  for (int i = 1; i <= 25; ++i) JournalLines[i].clear();
  ImportDay.clear();
  ImportTime.clear();
  TransferName.clear();
  GetName.clear();

  f.sink.lines.clear();
  f.sink.bells = 0;
  f.keyboard.keys.clear();
  f.keyboard.starved = 0;
  f.keyboard.waited_ms = 0;
  f.clock.now = DateTime{1990, 3, 15, 12, 0, 0, 0};
  f.clock.mono_ms = 0;
  f.clock.delays.clear();
  f.speaker.tones.clear();
  f.printer.printed.clear();
  f.printer.devices.clear();
  f.printer.fail_after = -1;
  f.serial = FakeSerial{};
  f.streams = FakeStreams{};
  f.reset.changes.clear();
  f.process.stop = false;
  f.process.break_check = false;
  f.process.batch = true;
  f.process.break_changes.clear();
  f.screen.Window(1, 1, Screen::kCols, Screen::kRows);
  f.screen.ClrScr();

  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(s.dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

const std::string& Dir() { return State::Get().dir; }

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(Dir() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void OpenFreshDatabase() {
  OpenDatabase();
  World().sink.lines.clear();
}

void StoreEntries(std::initializer_list<std::array<const char*, 5>> rows) {
  bool importing = Importing;
  Importing = true;  // no acknowledgement
  for (const auto& row : rows) {
    EntryRec e;
    e.Field1 = row[0];
    e.Field2 = row[1];
    e.Field3 = row[2];
    e.Field4 = row[3];
    e.Message = row[4];
    e.Day = "15";
    e.Time = "1200";
    StoreEntry(e);
  }
  Importing = importing;
}

void CloseAndCheck() {
  CloseDatabase();
  std::string findings;
  CheckReport data = CheckDataFile("VORNDATA.DAT", EntryRecSize);
  if (!data.ok()) findings += "VORNDATA.DAT: " + JoinFindings(data);
  for (int n = 1; n <= 4; ++n) {
    RecordKeyFn key_of = [n](const uint8_t* record, std::string* key) {
      *key = DecodeEntry(record).Field(n).str();
      return true;
    };
    std::string name = "F" + std::to_string(n) + "INDEX.NDX";
    CheckReport ix = CheckIndexFile(name, MaxKeyLen, true, "VORNDATA.DAT", EntryRecSize, key_of);
    if (!ix.ok()) findings += name + ": " + JoinFindings(ix);
    if (ix.keys != data.records_in_use)
      findings += name + ": " + std::to_string(ix.keys) + " keys for " + std::to_string(data.records_in_use) +
                  " entries\n";
  }
  if (!findings.empty()) Finding("the store is not consistent:\n" + findings);
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorn::fuzz
