// The AGW frame decoder fed a hostile modem's byte stream, byte at a time.
//
// Input: one byte that sets the decoder's bound on data (8 x b bytes, or the
// default bound when b is 0), then the stream.  Rules, a breach of which
// aborts:
//   - no frame handed out carries more data than the bound;
//   - garbage is found at the last byte of a header, never inside data;
//   - once in error, the decoder stays in error;
//   - every frame handed out, encoded again, comes out of a fresh decoder
//     the same (calls cut to what the encoder sends).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "links/agw_frame.h"

using namespace vorn;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool Same(const AgwFrame& a, const AgwFrame& b) {
  return a.port == b.port && a.kind == b.kind && a.pid == b.pid &&
         a.call_from.substr(0, kAgwMaxCall) == b.call_from && a.call_to.substr(0, kAgwMaxCall) == b.call_to &&
         a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t bound = data[0] == 0 ? kAgwMaxData : 8u * data[0];
  AgwDecoder d(bound);
  std::size_t since = 0;  // bytes of the frame being read
  bool failed = false;
  for (std::size_t i = 1; i < size; ++i) {
    const AgwDecoder::Status st = d.Feed(data[i]);
    ++since;
    if (failed) {
      if (st != AgwDecoder::Error) Fail("the decoder left its error by itself");
      continue;
    }
    if (st == AgwDecoder::Error) {
      if (since != kAgwHeaderSize) Fail("garbage found away from the end of a header");
      if (d.error().empty()) Fail("an error without a reason");
      failed = true;
      continue;
    }
    if (st != AgwDecoder::Frame) continue;
    const AgwFrame f = d.frame();
    if (f.data.size() > bound) Fail("a frame over the bound");
    if (since != kAgwHeaderSize + f.data.size()) Fail("a frame of another length than announced");
    since = 0;
    AgwDecoder again(bound);
    int got = 0;
    for (char c : EncodeAgw(f)) {
      const AgwDecoder::Status st2 = again.Feed(static_cast<uint8_t>(c));
      if (st2 == AgwDecoder::Error) Fail("a frame encoded again is garbage: " + again.error());
      if (st2 != AgwDecoder::Frame) continue;
      ++got;
      if (!Same(f, again.frame())) Fail("a frame encoded again reads differently");
    }
    if (got != 1) Fail("a frame encoded again does not read as one frame");
  }
  return 0;
}
