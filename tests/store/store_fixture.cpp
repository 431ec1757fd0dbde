/*
 * Brackets each test with fresh store state and provides byte readers and fatal-error capture. The
 * constructor sends file access through fake with faults, clears errors, reinitializes the cache
 * and installs a FatalHook counting calls on the current test. ExpectFatal requires the call to
 * end in ProgramExit code 0, then splits KEYSTOR.ERR at CR LF.
 */
#include "store_fixture.h"

namespace vorn {

namespace {

StoreTest* g_current = nullptr;

}  // namespace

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

void MakeSized(uint16_t size, int records) {
  DataFile f;
  MakeFile(f, "T.DAT", size);
  int32_t r = 0;
  std::string rec(size, 'r');
  for (int i = 0; i < records; ++i) AddRec(f, r, rec.data());
  CloseFile(f);
}

int32_t LE32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  // Assembles bytes from the highest down, little-endian: FF FF FF FF gives -1.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return static_cast<int32_t>(v);
}

int LE16(const std::string& b, std::size_t at) {
  return static_cast<uint8_t>(b.at(at)) | (static_cast<uint8_t>(b.at(at + 1)) << 8);
}

}  // namespace vorn
