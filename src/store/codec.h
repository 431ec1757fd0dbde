// Little-endian codecs for the store's on-disk integers, and the engine's
// shared scratch buffer.  Internal to the store.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn {

inline int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
inline void Put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Header record offsets (record 0 of every data and index file).
inline constexpr int HdrFreeHead = 0;
inline constexpr int HdrFreeCount = 4;
inline constexpr int HdrRootRef = 8;
inline constexpr int HdrRecordSize = 12;
inline constexpr int HeaderBytes = 14;

// The work buffer for header reads and writes and for freed records: large
// enough for the biggest record the engine handles (an index page of key
// length 20 is 1861 bytes).
inline constexpr int ScratchSize = 1870;
extern uint8_t Scratch[ScratchSize];

}  // namespace vorn
