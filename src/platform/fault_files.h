// A file system that injects faults, for tests: it wraps another FileSystem
// and fails chosen operations with chosen error codes, or gives chosen
// answers in place of the wrapped one's.
//
//   FaultFileSystem faults(real_files);
//   faults.FailWrite(3, 101, "F1INDEX");    // the 3rd write to F1INDEX* fails
//   faults.FailRead(5, 100, "IN.TXT", -1);  // 4 reads of IN.TXT pass, then all fail
//   faults.DiskFullAfter(1000);             // 1000 more bytes fit, then writes are short
//   faults.AnswerFreeBytes(29 * 1024);
//   fake.UseFiles(&faults);
//
// Counting starts when a fault is armed and covers only the operations the
// fault applies to (those on names that contain its text, when one is given;
// without regard to case).  counters() tells how many operations ran.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // After `bytes` more bytes have been written to names containing
  // `name_part` (to any file when empty), writes to them are short: they
  // write what still fits and return `code` (101, as the Linux files do on a
  // full disk; 0 for a short write that reports no error, as a DOS block
  // write does).  With `once` only the write that runs out is short; the
  // ones after it find room again.
  void DiskFullAfter(int64_t bytes, int code = 101, std::string name_part = {}, bool once = false);
  // Open of names containing `name_part` fails with `code`; with
  // only_create, only the opens that create (Create, CreatePrivate, Append)
  // fail.
  void FailOpen(std::string name_part, int code, bool only_create = false);
  // Only OpenMode::ReadWrite opens (how the record store opens an existing
  // file) of names containing `name_part` fail with `code`.
  void FailOpenReadWrite(std::string name_part, int code);
  // Sync of files whose names contain `name_part` fails with `code`.
  void FailSync(int code, std::string name_part = {});
  // Close of files whose names contain `name_part` closes them but returns
  // `code`.
  void FailClose(int code, std::string name_part = {});
  // CurrentDir fails with `code`.
  void FailCurrentDir(int code);
  // FindDirectory of `dos_path` (the whole path, without regard to case)
  // answers `code` without asking the wrapped file system.
  void AnswerFindDirectory(std::string dos_path, int code);
  // FreeBytes answers `bytes` without asking the wrapped file system.
  void AnswerFreeBytes(int64_t bytes);
  // `call` runs before every read of any file, with the file's name.
  void OnRead(std::function<void(const std::string&)> call);
  // Disarms every fault, answer and callback (the counters stay).
  void Reset();

  struct Counters {
    int opens = 0, reads = 0, writes = 0, syncs = 0, closes = 0;
    int removes = 0, renames = 0;
    int free_queries = 0;  // FreeBytes calls
    int64_t bytes_read = 0, bytes_written = 0;
    int failures = 0;  // operations failed on purpose
  };
  const Counters& counters() const;

  int Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) override;
  bool Exists(std::string_view dos_name) override { return base_->Exists(dos_name); }
  int FindDirectory(std::string_view dos_path) override;
  int ListFiles(std::string_view dos_prefix, std::vector<DirEntry>* out) override {
    return base_->ListFiles(dos_prefix, out);
  }
  int64_t FreeBytes() override;
  int CurrentDir(char* drive, std::string* dir) override;
  int Remove(std::string_view dos_name) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDir(std::string_view dos_prefix) override { return base_->SyncDir(dos_prefix); }
  void SetDriveDir(char drive, const std::string& native_dir) override {
    base_->SetDriveDir(drive, native_dir);
  }
  std::string NativePath(std::string_view dos_name) override { return base_->NativePath(dos_name); }

  // One armed fault on a counted operation (used by the files it opens).
  struct Fault {
    bool armed = false;
    int64_t nth = 0;  // matching operations still to pass before it fires
    int code = 0;
    std::string name_part;
    int times = 0;  // firings left; < 0 for ever
    // True when this operation on `name` is to fail.
    bool Hit(std::string_view name);
  };
  struct State;

 private:
  enum class OpenModes { Any, Creating, ReadWrite };
  struct OpenFaultRec {
    std::string name_part;
    int code;
    OpenModes modes;
  };
  struct FindAnswer {
    std::string dos_path;
    int code;
  };
  FileSystem* base_;
  std::shared_ptr<State> state_;
  std::vector<OpenFaultRec> open_faults_;
  std::vector<FindAnswer> find_answers_;
  bool answer_free_ = false;
  int64_t free_bytes_ = 0;
  int current_dir_code_ = 0;
};

}  // namespace vorn
