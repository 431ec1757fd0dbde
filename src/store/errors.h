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

extern std::string StoreErrorText;              // at most 80 characters
extern std::vector<std::string> ActiveRoutines; // outermost first
extern uint8_t NestDepth;
extern std::string CalledRoutine;
extern std::string FailingRoutine;
extern void (*FatalHook)();
extern bool InFatal;

void EnterRoutine(std::string_view name);
void LeaveRoutine();
// Fatal when StoreError is not 0, naming the file and record.
void CheckStatus(const DataFile& f, int32_t recno);
[[noreturn]] void FatalError(std::string_view file_name, int32_t recno);
std::string ErrorText(int number);

// Puts the engine's error state back to its start (for tests).
void ResetStoreErrors();

}  // namespace vorn
