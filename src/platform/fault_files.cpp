#include "platform/fault_files.h"

#include <algorithm>

namespace vorn {

namespace {

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [&](char a, char b) { return up(a) == up(b); });
  return it != text.end();
}

}  // namespace

// Shared by the wrapper and the files it opened, so that a file may outlive
// neither and both see the same knobs and counters.
struct FaultFileSystem::State {
  Counters count;
  Fault read, write, sync;
  bool disk_full = false;
  int64_t budget = 0;
  int disk_full_code = 101;
};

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
    std::size_t allowed = n;
    bool short_write = false;
    if (st_->disk_full && static_cast<int64_t>(n) > st_->budget) {
      allowed = static_cast<std::size_t>(st_->budget);
      short_write = true;
    }
    int r = allowed > 0 ? f_->WriteAt(offset, buf, allowed, done) : 0;
    st_->count.bytes_written += static_cast<int64_t>(*done);
    if (st_->disk_full) st_->budget -= static_cast<int64_t>(*done);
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
    return f_->Close();
  }

  const std::string& Name() const override { return f_->Name(); }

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

void FaultFileSystem::DiskFullAfter(int64_t bytes, int code) {
  state_->disk_full = true;
  state_->budget = bytes < 0 ? 0 : bytes;
  state_->disk_full_code = code;
}

void FaultFileSystem::FailSync(int code, std::string name_part) {
  state_->sync = Fault{true, 1, code, std::move(name_part), -1};
}

void FaultFileSystem::FailOpen(std::string name_part, int code, bool only_create) {
  open_faults_.push_back(OpenFaultRec{std::move(name_part), code, only_create});
}

void FaultFileSystem::Reset() {
  state_->read = Fault{};
  state_->write = Fault{};
  state_->sync = Fault{};
  state_->disk_full = false;
  open_faults_.clear();
}

int FaultFileSystem::Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) {
  ++state_->count.opens;
  bool creating = mode == OpenMode::Create || mode == OpenMode::Append;
  for (const OpenFaultRec& f : open_faults_) {
    if ((!f.only_create || creating) && ContainsNoCase(dos_name, f.name_part)) {
      ++state_->count.failures;
      return f.code;
    }
  }
  std::unique_ptr<File> inner;
  int r = base_->Open(dos_name, mode, &inner);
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
