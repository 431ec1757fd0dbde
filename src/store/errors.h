// Engine errors: every input or output failure on an open file and every
// mismatch between a file and its parameters ends in FatalError, which
// sounds a tone, writes KEYSTOR.ERR, draws the error box, waits for a key,
// calls the program's hook once and ends the program with exit code 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/datafile.h"

namespace vorn {

extern std::string StoreErrorText;  // at most 80 characters
// Outermost first; brought up to date by SyncActiveRoutines (FatalError
// does so before it reports).
extern std::vector<std::string> ActiveRoutines;
extern uint8_t NestDepth;
extern std::string CalledRoutine;
extern std::string FailingRoutine;
extern void (*FatalHook)();
extern bool InFatal;

// The engine's own error numbers (below 1000 are the system's codes).
inline constexpr uint16_t ErrRecordTooBig = 1000;
inline constexpr uint16_t ErrRecordTooSmall = 1001;
inline constexpr uint16_t ErrKeyTooLong = 1002;
inline constexpr uint16_t ErrDataRecSize = 1003;
inline constexpr uint16_t ErrIndexRecSize = 1004;
inline constexpr uint16_t ErrNoCacheMemory = 1005;
// A file whose contents cannot be right: an item count above 64, a page or
// record number out of range, a chain or tree that does not end.  The engine
// stops on it instead of following bad data.
inline constexpr uint16_t ErrDamaged = 1006;

void EnterRoutine(std::string_view name);
void LeaveRoutine();
// Copies the names of the routines now active into ActiveRoutines.
void SyncActiveRoutines();
// Fatal when StoreError is not 0, naming the file and record.
void CheckStatus(const DataFile& f, int32_t recno);
[[noreturn]] void FatalError(std::string_view file_name, int32_t recno);
std::string ErrorText(int number);

// Puts the engine's error state back to its start (for tests).
void ResetStoreErrors();

}  // namespace vorn
