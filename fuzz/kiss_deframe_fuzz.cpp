// The KISS deframer fed a hostile TNC's byte stream, byte at a time.
//
// Input: one byte that sets the deframer's limit (1 + 8 x b bytes), then the
// stream.  Rules, a breach of which aborts:
//   - no frame handed out is longer than the limit;
//   - every frame handed out, encoded again, comes out of a fresh deframer
//     the same (type and payload);
//   - the counters add up: frames handed out are counted once each.
// Every data frame also goes through the AX.25 decoder, as a KISS port does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ax25/frame.h"
#include "ax25/kiss.h"

using namespace vorn::ax25;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t limit = 1 + 8 * static_cast<std::size_t>(data[0]);
  KissDeframer d(limit);
  long handed = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (!d.Push(data[i])) continue;
    ++handed;
    const std::string payload(d.payload());
    const uint8_t type = d.type();
    if (payload.size() > limit) Fail("a frame longer than the limit");
    const std::string wire = KissEncode(type >> 4, static_cast<KissCommand>(type & 0x0F), payload);
    KissDeframer again(limit);
    int got = 0;
    for (char c : wire) {
      if (!again.Push(static_cast<uint8_t>(c))) continue;
      ++got;
      if (again.type() != type || again.payload() != payload) Fail("a frame encoded again reads differently");
    }
    if (got != 1) Fail("a frame encoded again does not read as one frame");
    if (d.command() == KissCommand::Data) {
      Frame f;
      DecodeFrame(payload, 8, &f);
      DecodeFrame(payload, 128, &f);
    }
  }
  if (d.frames != handed) Fail("frames counted wrongly");
  return 0;
}
