#include "store_fixture.h"

namespace vorn {

namespace {

class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> real, FaultFiles* owner, bool counted)
      : real_(std::move(real)), owner_(owner), counted_(counted) {}
  int ReadAt(int64_t offset, void* buf, std::size_t n, std::size_t* done) override {
    if (counted_ && ++owner_->reads == owner_->fail_read_at) {
      *done = 0;
      return owner_->code;
    }
    return real_->ReadAt(offset, buf, n, done);
  }
  int WriteAt(int64_t offset, const void* buf, std::size_t n, std::size_t* done) override {
    if (counted_ && ++owner_->writes == owner_->fail_write_at) {
      *done = 0;
      return owner_->code;
    }
    return real_->WriteAt(offset, buf, n, done);
  }
  int Size(int64_t* size) override { return real_->Size(size); }
  int Sync() override { return real_->Sync(); }
  int Close() override { return real_->Close(); }
  const std::string& Name() const override { return real_->Name(); }

 private:
  std::unique_ptr<File> real_;
  FaultFiles* owner_;
  bool counted_;
};

StoreTest* g_current = nullptr;

}  // namespace

int FaultFiles::Open(std::string_view dos_name, OpenMode mode, std::unique_ptr<File>* out) {
  if (refuse_create && dos_name == "KEYSTOR.ERR") return 5;
  std::unique_ptr<File> real;
  int r = real_->Open(dos_name, mode, &real);
  if (r != 0) return r;
  bool counted =
      dos_name != "KEYSTOR.ERR" && (match.empty() || dos_name.find(match) != std::string_view::npos);
  *out = std::make_unique<FaultFile>(std::move(real), this, counted);
  return 0;
}

StoreTest::StoreTest() {
  fake.UseFiles(&faults);
  ResetStoreErrors();
  InitStore(DefaultCacheSlots);
  g_current = this;
  FatalHook = [] { ++g_current->hook_calls; };
}

StoreTest::~StoreTest() {
  ResetStoreErrors();
  InitStore(DefaultCacheSlots);  // drops pages of indexes a fatal test left open
  g_current = nullptr;
}

std::vector<std::string> StoreTest::ExpectFatal(const std::function<void()>& call) {
  int code = -1;
  try {
    call();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0) << "the call did not end the program";
  std::string text = dir.Read("KEYSTOR.ERR");
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "line without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

int32_t LE32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return static_cast<int32_t>(v);
}

int LE16(const std::string& b, std::size_t at) {
  return static_cast<uint8_t>(b.at(at)) | (static_cast<uint8_t>(b.at(at + 1)) << 8);
}

}  // namespace vorn
