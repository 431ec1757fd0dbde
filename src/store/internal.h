// Routines shared by the store's own files; not for the rest of the program.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/codec.h"
#include "store/datafile.h"

namespace vorn {

// Writes the handle's header fields into record 0.
void WriteHeader(DataFile& f);
// Opens an existing file into `tmp`; false when it does not open.
bool OpenExisting(DataFile& tmp, std::string_view name);
// Reads record 0 of `f` as a file of `record_size`; returns the header's
// record size.
uint16_t ReadHeaderRecord(DataFile& f, uint16_t record_size);
// Creates or truncates `name` into `tmp`; the system's code.
int CreateNew(DataFile& tmp, std::string_view name);
// Writes the header of an empty file and sets RecordTotal to 1.
void InitHeader(DataFile& f, uint16_t record_size);
// Follows the free chain of a file just opened; damage is fatal.
void VerifyFreeChain(DataFile& f);
// A record number for a new record (free chain first), as AddRec obtains it.
int32_t NewRecordNumber(DataFile& f);

}  // namespace vorn
