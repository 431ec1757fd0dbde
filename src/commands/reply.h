// Replies to the person being served: at the console a log line, on a
// channel queued and sent to the TNC in packets.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/log.h"

namespace vorn {

// To the console's log when CurChan is -1, else queued for the channel.
void Reply(std::string_view text);
void FlushReply();
void ReplyNow(std::string_view text);
// True when the rest of the current reply would be lost: the station of
// the channel is gone (the TNC refused text for it), or the program is
// stopping.  Long replies (listings, searches, summaries, GET) end early
// then, so that neither holds the one thread.
bool ReplyCutShort();

}  // namespace vorn
