/*
 * Wraps another file system so tests can make chosen operations fail or get chosen answers. Open
 * checks the open faults, then opens through the base and wraps the file in a FaultFile. Reads,
 * writes, syncs and closes on that file use knobs held in a State that the wrapper and every file
 * it opened share through a shared_ptr. A fault armed later therefore reaches files already open,
 * and one set of counters covers them all. The other calls go straight to the base or answer from
 * the wrapper's own lists.
 */
#include "platform/fault_files.h"

#include <algorithm>

namespace vorn {

namespace {

// Upper-cases ASCII letters only, by the fixed gap of 32 between the cases, so bytes of 128 and up
// stay as they are.
char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameNoCase(char a, char b) { return Up(a) == Up(b); }

bool ContainsNoCase(std::string_view text, std::string_view part) {
  // An empty part matches every name, so a fault given no name applies to all files.
  if (part.empty()) return true;
  return std::search(text.begin(), text.end(), part.begin(), part.end(), SameNoCase) != text.end();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameNoCase);
}

}  // namespace

// Shared by the wrapper and the files it opened, so that a file may outlive
// neither and both see the same knobs and counters.
struct FaultFileSystem::State {
  Counters count;
  Fault read, write, sync, close;
  bool disk_full = false;
  int64_t budget = 0;
  int disk_full_code = 101;
  std::string disk_full_part;
  bool disk_full_once = false;
  std::function<void(const std::string&)> on_read;
};

// Only matching names count toward nth: with nth 3, the first two matching calls pass and bring it
// down to 1, and the third fires. Each firing uses up one of a positive times and disarms the
// fault when it reaches zero. A times of zero or below never disarms, so every matching call fails
// from then on.
bool FaultFileSystem::Fault::Hit(std::string_view name) {
  if (!armed || !ContainsNoCase(name, name_part)) return false;
  if (nth > 1) {
    --nth;
    return false;
  }
  if (times > 0 && --times == 0) armed = false;
  return true;
}

namespace {

class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> f, std::shared_ptr<FaultFileSystem::State> st)
      : f_(std::move(f)), st_(std::move(st)) {}

  int ReadAt(int64_t offset, void* buf, std::size_t n, std::size_t* done) override {
    ++st_->count.reads;
    *done = 0;
    // The hook runs before the fault check, so it also sees reads that then fail.
    if (st_->on_read) st_->on_read(Name());
    if (st_->read.Hit(Name())) {
      ++st_->count.failures;
      return st_->read.code;
    }
    int r = f_->ReadAt(offset, buf, n, done);
    st_->count.bytes_read += static_cast<int64_t>(*done);
    return r;
  }

  int WriteAt(int64_t offset, const void* buf, std::size_t n, std::size_t* done) override {
    ++st_->count.writes;
    *done = 0;
    if (st_->write.Hit(Name())) {
      ++st_->count.failures;
      return st_->write.code;
    }
    // The budget applies only while disk_full is set and the name contains disk_full_part; writes
    // to other files neither spend it nor are cut short by it.
    const bool budgeted = st_->disk_full && ContainsNoCase(Name(), st_->disk_full_part);
    std::size_t allowed = n;
    bool short_write = false;
    // With a budget of 1000, a 1500-byte write passes 1000 bytes, brings the budget to 0 and
    // reports disk_full_code. Each later budgeted write then passes 0 bytes, without calling the
    // base, and reports it again.
    if (budgeted && static_cast<int64_t>(n) > st_->budget) {
      allowed = static_cast<std::size_t>(st_->budget);
      short_write = true;
    }
    int r = allowed > 0 ? f_->WriteAt(offset, buf, allowed, done) : 0;
    st_->count.bytes_written += static_cast<int64_t>(*done);
    if (budgeted) st_->budget -= static_cast<int64_t>(*done);
    // With once set, the budget stops applying after this short write.
    if (short_write && st_->disk_full_once) st_->disk_full = false;
    // A base error takes precedence over the disk-full code; a disk_full_code of 0 makes the short
    // write visible only through done.
    if (r == 0 && short_write) {
      ++st_->count.failures;
      return st_->disk_full_code;
    }
    return r;
  }

  int Size(int64_t* size) override { return f_->Size(size); }

  int Sync() override {
    ++st_->count.syncs;
    if (st_->sync.Hit(Name())) {
      ++st_->count.failures;
      return st_->sync.code;
    }
    return f_->Sync();
  }

  int Close() override {
    ++st_->count.closes;
    // The inner file is closed before the fault is checked, so a failed Close still releases it.
    int r = f_->Close();
    if (st_->close.Hit(Name())) {
      ++st_->count.failures;
      return st_->close.code;
    }
    return r;
  }

  const std::string& Name() const override { return f_->Name(); }
  void PreferMappedReads() override { f_->PreferMappedReads(); }

 private:
  std::unique_ptr<File> f_;
  std::shared_ptr<FaultFileSystem::State> st_;
};

}  // namespace

FaultFileSystem::FaultFileSystem(FileSystem* base) : base_(base), state_(std::make_shared<State>()) {}

const FaultFileSystem::Counters& FaultFileSystem::counters() const { return state_->count; }

void FaultFileSystem::FailRead(int nth, int code, std::string name_part, int times) {
  state_->read = Fault{true, nth, code, std::move(name_part), times};
}

void FaultFileSystem::FailWrite(int nth, int code, std::string name_part, int times) {
  state_->write = Fault{true, nth, code, std::move(name_part), times};
}

void FaultFileSystem::DiskFullAfter(int64_t bytes, int code, std::string name_part, bool once) {
  state_->disk_full = true;
  // A negative count is taken as zero, so the next budgeted write of any bytes is already short.
  state_->budget = bytes < 0 ? 0 : bytes;
  state_->disk_full_code = code;
  state_->disk_full_part = std::move(name_part);
  state_->disk_full_once = once;
}

void FaultFileSystem::FailSync(int code, std::string name_part) {
  // With nth 1 and times -1, every matching Sync from now on fails.
  state_->sync = Fault{true, 1, code, std::move(name_part), -1};
}

void FaultFileSystem::FailClose(int code, std::string name_part) {
  state_->close = Fault{true, 1, code, std::move(name_part), -1};
}

void FaultFileSystem::FailCurrentDir(int code) { current_dir_code_ = code; }

void FaultFileSystem::FailOpen(std::string name_part, int code, bool only_create) {
  open_faults_.push_back(
      OpenFaultRec{std::move(name_part), code, only_create ? OpenModes::Creating : OpenModes::Any});
}

void FaultFileSystem::FailOpenReadWrite(std::string name_part, int code) {
  open_faults_.push_back(OpenFaultRec{std::move(name_part), code, OpenModes::ReadWrite});
}

void FaultFileSystem::AnswerFindDirectory(std::string dos_path, int code) {
  find_answers_.push_back(FindAnswer{std::move(dos_path), code});
}

void FaultFileSystem::AnswerFreeBytes(int64_t bytes) {
  answer_free_ = true;
  free_bytes_ = bytes;
}

void FaultFileSystem::OnRead(std::function<void(const std::string&)> call) {
  state_->on_read = std::move(call);
}

void FaultFileSystem::Reset() {
  state_->read = Fault{};
  state_->write = Fault{};
  state_->sync = Fault{};
  state_->close = Fault{};
  state_->disk_full = false;
  state_->on_read = nullptr;
  open_faults_.clear();
  find_answers_.clear();
  answer_free_ = false;
  current_dir_code_ = 0;
}

int FaultFileSystem::CurrentDir(char* drive, std::string* dir) {
  if (current_dir_code_ != 0) {
    ++state_->count.failures;
    return current_dir_code_;
  }
  return base_->CurrentDir(drive, dir);
}

int FaultFileSystem::FindDirectory(std::string_view dos_path) {
  // An answer must match the whole path, ignoring case; the first one added wins.
  for (const FindAnswer& a : find_answers_)
    if (EqualNoCase(dos_path, a.dos_path)) return a.code;
  return base_->FindDirectory(dos_path);
}

int64_t FaultFileSystem::FreeBytes() {
  ++state_->count.free_queries;
  return answer_free_ ? free_bytes_ : base_->FreeBytes();
}

int FaultFileSystem::Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) {
  ++state_->count.opens;
  auto applies = [mode](OpenModes modes) {
    switch (modes) {
      case OpenModes::Creating:
        return mode == OpenMode::Create || mode == OpenMode::CreatePrivate || mode == OpenMode::Append;
      case OpenModes::ReadWrite:
        return mode == OpenMode::ReadWrite;
      case OpenModes::Any:
        break;
    }
    return true;
  };
  // Open faults are tried in the order they were added, and the first whose mode and name match
  // wins; such an open never reaches the base and leaves out untouched.
  for (const OpenFaultRec& f : open_faults_) {
    if (applies(f.modes) && ContainsNoCase(dos_name, f.name_part)) {
      ++state_->count.failures;
      return f.code;
    }
  }
  std::unique_ptr<File> inner;
  int r = base_->Open(dos_name, mode, &inner);
  // A base failure is passed on unchanged, and nothing is wrapped.
  if (r != 0) return r;
  *out = std::make_unique<FaultFile>(std::move(inner), state_);
  return 0;
}

int FaultFileSystem::Remove(std::string_view dos_name) {
  ++state_->count.removes;
  return base_->Remove(dos_name);
}

int FaultFileSystem::Rename(std::string_view from, std::string_view to) {
  ++state_->count.renames;
  return base_->Rename(from, to);
}

}  // namespace vorn
