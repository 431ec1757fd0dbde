// The configuration file: keyword lines read once at start-up, and the
// label and width lists that the LABELS and WIDTHS commands share with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Linux settings (keywords of this port, documented in the README).
extern int PageCacheSlots;  // PAGECACHE n: slots of the store's page cache

// Reads ConfigName (chosen from CommandLineArgs), sets the settings and the
// interface table, may end the program with exit code 5.
void ReadConfig();

void ParseLabels(std::string_view list);
void ParseWidths(std::string_view list);
// Replies " Widths now: " and the four widths.
void ShowWidths();
// "*" for -1, else the number.
std::string WidthText(int16_t w);

}  // namespace vorn
