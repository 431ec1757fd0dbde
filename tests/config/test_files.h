// A file system for the configuration and file tests: the real one, with
// knobs that change the answers of a directory search, fail the opening of
// chosen names, run the disk full after a budget of bytes, or fail reads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorn {

class TestFiles : public FileSystem {
 public:
  explicit TestFiles(FileSystem* real) : real_(real) {}

  // FindDirectory answers for these paths (as given).
  std::map<std::string, int> find_codes;
  // Open fails with the code for names containing the key (upper case).
  std::map<std::string, int> open_fail;
  // The same, for opening an existing file to read and write only (how the
  // record store opens its files).
  std::map<std::string, int> open_rw_fail;
  // Bytes that writes to names containing `budget_match` may still store;
  // a write beyond it is short (a full disk).  -1: no limit.
  int64_t write_budget = -1;
  std::string budget_match;
  // The budget runs out once: after the first short write there is room
  // again (a write error that does not repeat).
  bool budget_once = false;
  // Reads of names containing `read_fail_match` fail with read_fail_code
  // after `read_fail_after` successful ones (counted over all such files).
  std::string read_fail_match;
  int read_fail_code = 100;
  int read_fail_after = 0;
  // FreeBytes answer; -2 asks the real file system.
  int64_t free_bytes = -2;

  int reads = 0;
  int matching_reads = 0;
  // Called before every read of any file, with the file's name.
  std::function<void(const std::string&)> on_read;

  int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) override;
  bool Exists(std::string_view dos_name) override;
  int FindDirectory(std::string_view dos_path) override;
  int ListFiles(std::string_view dos_prefix, std::vector<DirEntry>* out) override {
    return real_->ListFiles(dos_prefix, out);
  }
  int64_t FreeBytes() override { return free_bytes == -2 ? real_->FreeBytes() : free_bytes; }
  int CurrentDir(char* drive, std::string* dir) override { return real_->CurrentDir(drive, dir); }
  int Remove(std::string_view dos_name) override { return real_->Remove(dos_name); }
  int Rename(std::string_view from, std::string_view to) override { return real_->Rename(from, to); }
  int SyncDir(std::string_view dos_prefix) override { return real_->SyncDir(dos_prefix); }
  void SetDriveDir(char drive, const std::string& native_dir) override { real_->SetDriveDir(drive, native_dir); }
  std::string NativePath(std::string_view dos_name) override { return real_->NativePath(dos_name); }

 private:
  FileSystem* real_;
};

}  // namespace vorn
