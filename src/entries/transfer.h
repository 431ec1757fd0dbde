// EXPORT, IMPORT and RAWIMPORT.
#pragma once

#include <string>

#include "core/text.h"
#include "entries/database.h"

namespace vorn {

extern BText<4> ImportDay;
extern BText<4> ImportTime;
extern Text TransferName;

void ExportCommand(std::string line);
void ImportCommand(std::string line, bool raw);
// Feeds every line of TransferName to ProcessLine, then ends the import.
void ImportFile();

}  // namespace vorn
