// The header offsets of the store's files and the engine's shared scratch
// buffer.  Internal to the store.
#pragma once

#include <cstdint>
#include <cstring>

#include "store/endian.h"

namespace vorn {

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
