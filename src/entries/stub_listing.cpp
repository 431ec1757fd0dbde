// Placeholder definitions; replaced by the real implementation of entries/listing.h.
#include "entries/listing.h"

namespace vorn {

std::string FormatEntryLine(int32_t, const EntryRec&) { return {}; }
void ReplyEntry(const EntryRec&, int32_t) {}
void ListRecord(int32_t, EntryRec&) {}
void ListHeader() {}
void ListCommand(std::string) {}
bool MakeReport(char) { return true; }
bool WriteReportLine(std::string_view) { return true; }
bool ReportListing() { return true; }
std::string DosErrorText(int16_t n) { return "DOS reports error number " + std::to_string(n); }

}  // namespace vorn
