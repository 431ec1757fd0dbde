// Placeholder definitions; replaced by the real log line, printer echo and
// audible signals of commands/reply.h.
#include "commands/reply.h"
#include "platform/platform.h"

namespace vorn {

void LogLine(std::string_view text) { Plat().screen->WriteLn(text); }
void LogLineHigh(std::string_view text) { LogLine(text); }
void PrintLine(std::string_view) {}
void SoundAlert(int16_t) {}

}  // namespace vorn
