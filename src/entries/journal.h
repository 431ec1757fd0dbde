// The journal: accepted entries in export layout, written in batches of
// JournalInterval lines, with remark lines for starts, backups and imports.
#pragma once

#include <string_view>

#include "core/text.h"

namespace vorn {

extern RangeArray<Text, 1, 25> JournalLines;

void StartJournal();
// Stores the line at JournalCount (which the caller has already raised).
void CollectJournal(std::string_view line);
// Writes the collected lines.
void DTJ();
// Appends one line to the journal file (remarks).
void AppendJournalLine(std::string_view line);

}  // namespace vorn
