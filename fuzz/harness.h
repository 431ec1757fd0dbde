// Shared parts of the fuzz targets: a private working directory, the fake
// platform with a file system confined to that directory, a fresh start of
// the program's state for every input, and the store's checker as an
// oracle.
//
// A target calls Begin() first for every input.  Anything that would end
// the program (Process::Exit) arrives as the exception ProgramExit; each
// target decides whether that is a normal end for its input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/fake.h"

namespace vorn::fuzz {

// The platform of the fuzzing process, installed once, with a file system
// whose working directory is a fresh temporary directory (see Dir()),
// emptied by Begin().
FakePlatform& World();

// Puts the program back to the state of a fresh start: the defaults, the
// store's error state, the fakes (keyboard, clock, records), an empty
// working directory.  The page cache is kept.
void Begin();

// The directory that stands for the working directory (absolute): every
// relative file name of the program lies in it.
const std::string& Dir();
// Writes a file into that directory (a native name).
void WriteFile(const std::string& name, std::string_view bytes);

// Opens (creating) the database set in the working directory.
void OpenFreshDatabase();
// Stores entries made of five fields each (four fields and the message),
// dated 15 1200, without an acknowledgement.
void StoreEntries(std::initializer_list<std::array<const char*, 5>> rows);
// Closes the set and runs the checker over it; a finding aborts the process
// with the findings on standard error.
void CloseAndCheck();

// Ends the process with a message, so that libFuzzer records the input.
[[noreturn]] void Finding(const std::string& what);

}  // namespace vorn::fuzz
