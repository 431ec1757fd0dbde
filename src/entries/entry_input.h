// Data entry, update (#recno,m=value) and delete (D recno).
#pragma once

#include <cstdint>
#include <string>

#include "entries/database.h"

namespace vorn {

void AddEntry(std::string line);
void UpdateEntry(std::string line);
void DeleteEntry(std::string line);
// Stores a filled entry in the data file and the four indexes; replies the
// acknowledgement outside an import; returns the record number.
int32_t StoreEntry(EntryRec& e);

}  // namespace vorn
