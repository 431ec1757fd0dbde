// Placeholder definitions; replaced by the real implementation of entries/search.h.
#include "entries/search.h"

namespace vorn {

void ExactSearch(int, std::string) {}
void PrefixSearch(int, std::string) {}
void SummarizeField(int) {}
bool ReportSummary(int) { return true; }

}  // namespace vorn
