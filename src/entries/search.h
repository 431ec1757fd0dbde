// Exact and prefix searches on a field, summaries of a field's values.
#pragma once

#include <string>

namespace vorn {

void ExactSearch(int n, std::string value);
void PrefixSearch(int n, std::string prefix);
void SummarizeField(int n);
// The summary section of field n in the report file; false when a write failed.
bool ReportSummary(int n);

}  // namespace vorn
