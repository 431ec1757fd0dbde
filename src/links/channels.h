// The channel model (ChannelState in core/globals.h): filled from the
// link-status events of the polling and from the TNC's answers to the
// channel and status queries, which run here, in the main loop's steps, and
// never while the screen or the web view draws.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

// "C" on channels 0..MaxUsers of interface `intf`, in order: each answer
// becomes the channel's Connection; it is shown when the TNC gave it as a
// link status (3), or as a text (1) while the channel has a link (its
// LinkState from the last "L").  Returns the number of channels asked: a
// program that is stopping asks no more.  Writes TncResult, TncResponse.
int QueryConnections(int16_t intf);
// "L" on channels 0..MaxUsers: a text answer is the channel's LinkText and
// its last word the LinkState.  Returns the number of channels asked.
// Writes TncResult, TncResponse.
int QueryLinkStates(int16_t intf);
// "I" (unless the driver has a fixed call) and "@B", on the interface's
// last channel (where the link-state queries leave off): StatusCall and
// FreeBuffers.  Writes TncResult, TncResponse.
void QueryTncStatus(int16_t intf);
// A link-status text on a channel ("(1) CONNECTED to Q1ABC", "(1)
// DISCONNECTED fm Q1ABC" ...): the channel's connected call follows it.
void NoteLinkStatus(int16_t intf, int16_t chan, std::string_view text);

}  // namespace vorn
