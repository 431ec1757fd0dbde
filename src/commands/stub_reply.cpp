// Placeholder definitions; replaced by the real reply queue of commands/reply.h.
#include "commands/reply.h"

namespace vorn {

void Reply(std::string_view text) { LogLine(text); }
void FlushReply() {}
void ReplyNow(std::string_view text) { Reply(text); }

}  // namespace vorn
