/*
 * Wraps a real file system so tests can inject failures. Open checks the open_fail map, and for
 * read-write opens the open_rw_fail map, before opening the real file. It then wraps the file in a
 * TestFile that shares this object's counters and write budget. FindDirectory answers from
 * find_codes before asking the real file system.
 */
#include "test_files.h"

#include "core/helpers.h"

namespace vorn {

namespace {

// Keys must be upper case, since they are matched against the upper-cased name. An empty key never
// matches.
bool Contains(std::string_view name, const std::string& key) {
  return !key.empty() && Upper(name).find(key) != std::string::npos;
}

class TestFile : public File {
 public:
  TestFile(TestFiles* fs, std::unique_ptr<File> real, bool budgeted, bool read_fails)
      : fs_(fs), real_(std::move(real)), budgeted_(budgeted), read_fails_(read_fails) {}
  int ReadAt(int64_t offset, void* buf, std::size_t n, std::size_t* done) override {
    ++fs_->reads;
    if (fs_->on_read) fs_->on_read(real_->Name());
    // matching_reads is shared by all matching files. With read_fail_after 2, the first two
    // matching reads pass and every later one fails.
    if (read_fails_ && fs_->matching_reads++ >= fs_->read_fail_after) {
      *done = 0;
      return fs_->read_fail_code;
    }
    return real_->ReadAt(offset, buf, n, done);
  }
  int WriteAt(int64_t offset, const void* buf, std::size_t n, std::size_t* done) override {
    // For example, with a budget of 10 a 25-byte write stores 10 bytes. The budget then becomes 0,
    // or -1 (no limit) when budget_once is set.
    if (budgeted_ && fs_->write_budget >= 0 && static_cast<int64_t>(n) > fs_->write_budget) {
      std::size_t part = static_cast<std::size_t>(fs_->write_budget);
      fs_->write_budget = fs_->budget_once ? -1 : 0;
      return real_->WriteAt(offset, buf, part, done);
    }
    int code = real_->WriteAt(offset, buf, n, done);
    // Subtracts the bytes actually written, not the bytes requested.
    if (budgeted_ && fs_->write_budget >= 0) fs_->write_budget -= static_cast<int64_t>(*done);
    return code;
  }
  int Size(int64_t* size) override { return real_->Size(size); }
  int Sync() override { return real_->Sync(); }
  int Close() override { return real_->Close(); }
  const std::string& Name() const override { return real_->Name(); }

 private:
  TestFiles* fs_;
  std::unique_ptr<File> real_;
  bool budgeted_;
  bool read_fails_;
};

}  // namespace

int TestFiles::Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) {
  for (const auto& [key, code] : open_fail)
    if (Contains(dos_name, key)) return code;
  if (mode == OpenMode::ReadWrite)
    for (const auto& [key, code] : open_rw_fail)
      if (Contains(dos_name, key)) return code;
  std::unique_ptr<File> real;
  int code = real_->Open(dos_name, mode, &real);
  if (code != 0) return code;
  *out = std::make_unique<TestFile>(this, std::move(real), Contains(dos_name, budget_match),
                                    Contains(dos_name, read_fail_match));
  return 0;
}

bool TestFiles::Exists(std::string_view dos_name) {
  std::unique_ptr<File> f;
  // A successful Open counts as existing, so open_fail keys also make names look absent.
  return Open(dos_name.substr(0, 80), OpenMode::Read, &f) == 0;
}

int TestFiles::FindDirectory(std::string_view dos_path) {
  auto it = find_codes.find(std::string(dos_path));
  if (it != find_codes.end()) return it->second;
  return real_->FindDirectory(dos_path);
}

}  // namespace vorn
