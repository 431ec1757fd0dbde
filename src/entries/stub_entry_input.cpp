// Placeholder definitions; replaced by the real implementation of entries/entry_input.h.
#include "entries/entry_input.h"

namespace vorn {

void AddEntry(std::string) {}
void UpdateEntry(std::string) {}
void DeleteEntry(std::string) {}
int32_t StoreEntry(EntryRec&) { return 0; }

}  // namespace vorn
