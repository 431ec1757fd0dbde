// The CSV export of the web view: RFC 4180 (CRLF line ends, cells quoted
// where needed), UTF-8, a header row of "Record", "Day", "Time", the five
// labels and "Call", then one row per entry.  The body is made in parts,
// each reading at most kCsvStepRecords records, from a walk with a cursor
// of its own: entries stored or searched while a browser reads do not
// disturb it (an entry stored behind its place is not given, one ahead of
// it is).
#pragma once

#include <memory>

#include "entries/walks.h"
#include "platform/http.h"

namespace vorn {

inline constexpr int kCsvStepRecords = 256;

// The header row, with its line end.
std::string CsvHeaderRow();
// The row of an entry, with its line end.
std::string CsvRow(int32_t recno, const EntryRec& e);
// The body of an export of the entries `walk` gives.
std::unique_ptr<HttpBody> MakeCsvBody(EntryWalk walk);

}  // namespace vorn
