// EXPORT, IMPORT and RAWIMPORT.
#pragma once

#include <string>

#include "core/text.h"
#include "entries/database.h"

namespace vorn {

extern BText<4> ImportDay;
extern BText<4> ImportTime;
extern Text TransferName;

// The export line of an entry (also the journal's entry line): day, time,
// the four fields and the message, joined by commas.
std::string ExportLine(const EntryRec& e);

void ExportCommand(std::string line);
void ImportCommand(std::string line, bool raw);
// Feeds every line of TransferName to ProcessLine, then ends the import.
void ImportFile();

}  // namespace vorn
