// Placeholder definitions; replaced by the real implementation of commands/interpreter.h.
#include "commands/interpreter.h"

namespace vorn {

void ProcessLine(std::string_view) {}
void EraseBackspaces(std::string&) {}
void StripLeadingCommas(std::string&) {}
std::string NextField(std::string& s) {
  std::string r = s;
  s.clear();
  return r;
}
std::string NextWord(std::string& s) {
  std::string r = s;
  s.clear();
  return r;
}

}  // namespace vorn
