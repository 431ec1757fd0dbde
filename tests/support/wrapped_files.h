// A file system that passes everything to another one, with knobs for the
// cases a real disk rarely shows: a chosen amount of free space, and files
// whose every read fails.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorn {

class WrappedFiles : public FileSystem {
 public:
  explicit WrappedFiles(FileSystem& real) : real_(real) {}

  int Open(std::string_view name, OpenMode mode, std::unique_ptr<File>* out) override;
  bool Exists(std::string_view n) override { return real_.Exists(n); }
  int FindDirectory(std::string_view p) override { return real_.FindDirectory(p); }
  int ListFiles(std::string_view p, std::vector<DirEntry>* out) override { return real_.ListFiles(p, out); }
  int64_t FreeBytes() override {
    ++free_calls;
    return free_bytes;
  }
  int CurrentDir(char* d, std::string* dir) override { return real_.CurrentDir(d, dir); }
  int Remove(std::string_view n) override { return real_.Remove(n); }
  int Rename(std::string_view a, std::string_view b) override { return real_.Rename(a, b); }
  int SyncDir(std::string_view p) override { return real_.SyncDir(p); }
  void SetDriveDir(char d, const std::string& dir) override { real_.SetDriveDir(d, dir); }
  std::string NativePath(std::string_view n) override { return real_.NativePath(n); }

  int64_t free_bytes = int64_t{1} << 30;
  int free_calls = 0;
  // Files (by the name they are opened with) whose reads fail with
  // read_error.
  std::set<std::string> unreadable;
  int read_error = 100;

 private:
  FileSystem& real_;
};

}  // namespace vorn
