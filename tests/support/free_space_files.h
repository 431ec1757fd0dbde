// A file system that passes everything to another one but reports a chosen
// amount of free space.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// Passes every file operation through to the wrapped file system except FreeBytes, which returns
// free_bytes and counts the call. A test can set the free space and check how often it was asked.
// The wrapped object is held by reference, so it must outlive this one.
class FreeSpaceFiles : public FileSystem {
 public:
  explicit FreeSpaceFiles(FileSystem& real) : real_(real) {}

  int Open(std::string_view n, OpenMode m, std::unique_ptr<File>* out) override { return real_.Open(n, m, out); }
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

  // 2^30 bytes (1 GiB) until a test changes it.
  int64_t free_bytes = int64_t{1} << 30;
  // Incremented by each FreeBytes call and never reset here.
  int free_calls = 0;

 private:
  FileSystem& real_;
};

}  // namespace vorn
