// The entry line, the list command and the report file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "entries/database.h"
#include "entries/walks.h"

namespace vorn {

std::string FormatEntryLine(int32_t recno, const EntryRec& e);
void ReplyEntry(const EntryRec& e, int32_t recno);
// GetRec of the record; replies its entry line when it is an entry.
void ListRecord(int32_t recno, EntryRec& e);
void ListHeader();
// The header line that ListHeader replies.
std::string HeaderLine();
void ListCommand(std::string line);
// Writes the report to drive "A" or "B"; false on failure.
bool MakeReport(char drive);
bool WriteReportLine(std::string_view text);
bool ReportListing();
std::string DosErrorText(int16_t number);

// The lines of the list command in steps (walks.h), the entries read in
// large blocks in record order: L ALL once its log line is written (the two
// heading lines, the header, every entry, "End of listing."), and a range
// L first,last once checked and cut to the last record (the header, the
// entries, "End of listing.").  ListCommand runs them to their end with
// Reply.
std::unique_ptr<ReplyWalk> StartListAll();
std::unique_ptr<ReplyWalk> StartListRange(int32_t first, int32_t last);

}  // namespace vorn
