// Placeholder definitions until the label and width commands land.
#include "core/config.h"

namespace vorn {

void ParseLabels(std::string_view) {}
void ParseWidths(std::string_view) {}
void ShowWidths() {}
std::string WidthText(int16_t w) { return w == -1 ? "*" : std::to_string(w); }

}  // namespace vorn
