// The entry line, the list command and the report file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "entries/database.h"

namespace vorn {

std::string FormatEntryLine(int32_t recno, const EntryRec& e);
void ReplyEntry(const EntryRec& e, int32_t recno);
// GetRec of the record; replies its entry line when it is an entry.
void ListRecord(int32_t recno, EntryRec& e);
void ListHeader();
void ListCommand(std::string line);
// Writes the report to drive "A" or "B"; false on failure.
bool MakeReport(char drive);
bool WriteReportLine(std::string_view text);
bool ReportListing();
std::string DosErrorText(int16_t number);

}  // namespace vorn
