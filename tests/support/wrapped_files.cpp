/*
 * Wraps each file opened under a name listed in unreadable, once the real open has succeeded, so
 * that its reads fail with read_error while writes, size, sync, close and name still go to the
 * real file.
 */
#include "support/wrapped_files.h"

namespace vorn {
namespace {

class UnreadableFile : public File {
 public:
  UnreadableFile(std::unique_ptr<File> inner, int error) : inner_(std::move(inner)), error_(error) {}
  // Reports zero bytes done and the configured error, whatever offset or length is asked for.
  int ReadAt(int64_t, void*, std::size_t, std::size_t* done) override {
    *done = 0;
    return error_;
  }
  int WriteAt(int64_t o, const void* b, std::size_t n, std::size_t* done) override {
    return inner_->WriteAt(o, b, n, done);
  }
  int Size(int64_t* size) override { return inner_->Size(size); }
  int Sync() override { return inner_->Sync(); }
  int Close() override { return inner_->Close(); }
  const std::string& Name() const override { return inner_->Name(); }

 private:
  std::unique_ptr<File> inner_;
  int error_;
};

}  // namespace

int WrappedFiles::Open(std::string_view name, OpenMode mode, std::unique_ptr<File>* out) {
  int rc = real_.Open(name, mode, out);
  if (rc == 0 && unreadable.count(std::string(name)))
    *out = std::make_unique<UnreadableFile>(std::move(*out), read_error);
  return rc;
}

}  // namespace vorn
