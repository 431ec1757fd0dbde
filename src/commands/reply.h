// Replies to the person being served: at the console a log line, on a
// channel queued and sent to the TNC in packets.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/log.h"
#include "entries/walks.h"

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

// A reply of many lines (a listing, a search, a summary, a file), given by
// a walk.  At the console it is written at once.  On a channel it goes out
// in steps: the first step now, the rest one step per polling pass of the
// channel, so that one user's long reply never holds the others for more
// than a step.  The lines and their order are those of the walk.  While
// the reply goes on, a line from the same user ends it (the rest is
// dropped) and is served; a station that is gone ends it too.  Where the
// radio side holds output (Backlog), no step runs until it has room.
void ReplyLines(std::unique_ptr<ReplyWalk> walk);
// True while channel (intf, chan) has a reply in steps going on.
bool ReplyInSteps(int16_t intf, int16_t chan);
// The prompt that follows the user's line waits for the end of the reply
// in steps of the channel being served.
void PromptAfterSteps(bool prompt);
// The next step of the reply of the channel being served, if it has room;
// at its end the prompt it waited for is pending.  True when a step ran.
bool NextReplyStep();
// Drops the rest of the reply in steps of the channel being served (a new
// line from its user); nothing more is sent for it.
void DropReplyInSteps();
// Forgets every reply in steps (tests, the start of a run).
void ClearRepliesInSteps();

}  // namespace vorn
