// Exact and prefix searches on a field, summaries of a field's values.
#pragma once

#include <memory>
#include <string>

#include "entries/walks.h"

namespace vorn {

void ExactSearch(int n, std::string value);
void PrefixSearch(int n, std::string prefix);
void SummarizeField(int n);
// The summary section of field n in the report file; false when a write failed.
bool ReportSummary(int n);

// The lines of ExactSearch, PrefixSearch and SummarizeField, in the same
// order, made in steps (walks.h); the routines above run them to their end
// with Reply.  The closing line reads the clock (and a summary the record
// count) when it is made.
std::unique_ptr<ReplyWalk> StartExactSearch(int n, std::string value);
std::unique_ptr<ReplyWalk> StartPrefixSearch(int n, std::string prefix);
std::unique_ptr<ReplyWalk> StartSummary(int n);

}  // namespace vorn
