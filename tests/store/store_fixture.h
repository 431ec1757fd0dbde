// Store tests: the fake platform, a fresh engine, a file system that can be
// told to fail, and helpers to run a call that must end in the fatal path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/fake.h"
#include "store/datafile.h"
#include "store/errors.h"
#include "store/index.h"
#include "support/fixture.h"

namespace vorn {

// Wraps the real file system.  Reads and writes are counted over all files
// whose name contains `match` (all files when empty); the read or write
// whose number equals fail_read_at / fail_write_at (from 1) fails with
// `code`, or transfers nothing when `code` is 0.
class FaultFiles : public FileSystem {
 public:
  explicit FaultFiles(FileSystem* real) : real_(real) {}
  int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) override;
  bool Exists(std::string_view n) override { return real_->Exists(n); }
  int FindDirectory(std::string_view p) override { return real_->FindDirectory(p); }
  int ListFiles(std::string_view p, std::vector<DirEntry>* out) override { return real_->ListFiles(p, out); }
  int64_t FreeBytes() override { return real_->FreeBytes(); }
  int CurrentDir(char* d, std::string* dir) override { return real_->CurrentDir(d, dir); }
  int Remove(std::string_view n) override { return real_->Remove(n); }
  int Rename(std::string_view a, std::string_view b) override { return real_->Rename(a, b); }
  int SyncDir(std::string_view p) override { return real_->SyncDir(p); }
  void SetDriveDir(char d, const std::string& n) override { real_->SetDriveDir(d, n); }
  std::string NativePath(std::string_view n) override { return real_->NativePath(n); }

  std::string match;
  long reads = 0, writes = 0;
  long fail_read_at = -1, fail_write_at = -1;
  int code = 0;
  bool refuse_create = false;  // creating KEYSTOR.ERR fails

 private:
  FileSystem* real_;
};

class StoreTest : public VornTest {
 protected:
  StoreTest();
  ~StoreTest() override;

  // Runs `call`, which must end the program through the fatal path; returns
  // the lines of KEYSTOR.ERR (CR LF checked and removed).
  std::vector<std::string> ExpectFatal(const std::function<void()>& call);
  // The raw bytes of a file of the working directory.
  std::string Bytes(const std::string& name) const { return dir.Read(name); }

  FaultFiles faults{fake.real_files.get()};
  int hook_calls = 0;
};

// Little-endian reads from a byte string.
int32_t LE32(const std::string& b, std::size_t at);
int LE16(const std::string& b, std::size_t at);

}  // namespace vorn
