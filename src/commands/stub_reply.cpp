// Placeholder definitions; replaced by the real implementation of commands/reply.h.
#include "commands/reply.h"

#include "platform/platform.h"

namespace vorn {

void LogLine(std::string_view text) { Plat().screen->WriteLn(text); }
void LogLineHigh(std::string_view text) { LogLine(text); }
void PrintLine(std::string_view) {}
void Reply(std::string_view text) { LogLine(text); }
void FlushReply() {}
void ReplyNow(std::string_view text) { Reply(text); }
void SoundAlert(int16_t) {}

}  // namespace vorn
