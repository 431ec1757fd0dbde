// The label and width lists shared by the configuration file and the
// LABELS and WIDTHS commands.  Writes Labels and Widths.
#include <string>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "core/config.h"
#include "core/globals.h"
#include "core/helpers.h"

namespace vorn {

// Fields not given become empty labels; each label keeps its case and is cut
// to 20 characters.
void ParseLabels(std::string_view list) {
  std::string rest(list);
  for (int i = 1; i <= 5; ++i) Labels[i] = NextField(rest);
}

// Each width is -1 (not set: not a number, or above 20) or 0..20.
void ParseWidths(std::string_view list) {
  std::string rest(list);
  for (int i = 1; i <= 4; ++i) {
    int16_t w = StrToNum(NextField(rest));
    Widths[i] = w > 20 ? int16_t{-1} : w;
  }
}

void ShowWidths() {
  Reply(" Widths now: " + WidthText(Widths[1]) + "," + WidthText(Widths[2]) + "," + WidthText(Widths[3]) +
        "," + WidthText(Widths[4]));
}

std::string WidthText(int16_t w) { return w == -1 ? std::string("*") : NumStr(w); }

}  // namespace vorn
