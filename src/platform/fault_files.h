// A file system that injects faults, for tests: it wraps another FileSystem
// and fails chosen operations with chosen error codes.
//
//   FaultFileSystem faults(real_files);
//   faults.FailWrite(3, 101, "F1INDEX");  // the 3rd write to F1INDEX* fails
//   faults.DiskFullAfter(1000);           // 1000 more bytes fit, then writes are short
//   fake.UseFiles(&faults);
//
// Counting starts when a fault is armed and covers only the operations the
// fault applies to (those on names that contain its text, when one is given;
// without regard to case).  counters() tells how many operations ran.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorn {

class FaultFileSystem : public FileSystem {
 public:
  // `base` must outlive the wrapper and every file opened through it; the
  // files may outlive the wrapper.
  explicit FaultFileSystem(FileSystem* base);

  // Fails the n-th ReadAt / WriteAt from now (n from 1) on names containing
  // `name_part`, and the `times` - 1 matching ones after it (times < 0: every
  // one from then on).  A failed transfer moves no bytes.
  void FailRead(int nth, int code, std::string name_part = {}, int times = 1);
  void FailWrite(int nth, int code, std::string name_part = {}, int times = 1);
  // After `bytes` more bytes have been written (to any file), writes are
  // short: they write what still fits and return `code` (101, as the Linux
  // files do on a full disk).
  void DiskFullAfter(int64_t bytes, int code = 101);
  // Open of names containing `name_part` fails with `code`; with
  // only_create, only OpenMode::Create and OpenMode::Append opens fail.
  void FailOpen(std::string name_part, int code, bool only_create = false);
  // Sync of files whose names contain `name_part` fails with `code`.
  void FailSync(int code, std::string name_part = {});
  // Disarms every fault (the counters stay).
  void Reset();

  struct Counters {
    int opens = 0, reads = 0, writes = 0, syncs = 0, closes = 0;
    int removes = 0, renames = 0;
    int64_t bytes_read = 0, bytes_written = 0;
    int failures = 0;  // operations failed on purpose
  };
  const Counters& counters() const;

  int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) override;
  bool Exists(std::string_view dos_name) override { return base_->Exists(dos_name); }
  int FindDirectory(std::string_view dos_path) override { return base_->FindDirectory(dos_path); }
  int ListFiles(std::string_view dos_prefix, std::vector<DirEntry>* out) override {
    return base_->ListFiles(dos_prefix, out);
  }
  int64_t FreeBytes() override { return base_->FreeBytes(); }
  int CurrentDir(char* drive, std::string* dir) override { return base_->CurrentDir(drive, dir); }
  int Remove(std::string_view dos_name) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDir(std::string_view dos_prefix) override { return base_->SyncDir(dos_prefix); }
  void SetDriveDir(char drive, const std::string& native_dir) override { base_->SetDriveDir(drive, native_dir); }
  std::string NativePath(std::string_view dos_name) override { return base_->NativePath(dos_name); }

  // One armed fault on a counted operation (used by the files it opens).
  struct Fault {
    bool armed = false;
    int64_t nth = 0;   // matching operations still to pass before it fires
    int code = 0;
    std::string name_part;
    int times = 0;     // firings left; < 0 for ever
    // True when this operation on `name` is to fail.
    bool Hit(std::string_view name);
  };
  struct State;

 private:
  struct OpenFaultRec {
    std::string name_part;
    int code;
    bool only_create;
  };
  FileSystem* base_;
  std::shared_ptr<State> state_;
  std::vector<OpenFaultRec> open_faults_;
};

}  // namespace vorn
