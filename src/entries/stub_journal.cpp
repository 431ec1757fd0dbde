// Placeholder definitions; replaced by the real implementation of entries/journal.h.
#include "entries/journal.h"

namespace vorn {

RangeArray<Text, 1, 25> JournalLines;

void StartJournal() {}
void CollectJournal(std::string_view) {}
void DTJ() {}
void AppendJournalLine(std::string_view) {}

}  // namespace vorn
