// Output: the sysop's log line (with its printer echo), replies to the
// person being served, queued and sent to the TNC in packets, and the
// audible signals.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

// One line in the console's current window (normally the log window), with
// CR and LF paired, and the printer echo.
void LogLine(std::string_view text);
// LogLine in high intensity.
void LogLineHigh(std::string_view text);
void PrintLine(std::string_view text);
// To the console's log when CurChan is -1, else queued for the channel.
void Reply(std::string_view text);
void FlushReply();
void ReplyNow(std::string_view text);
// True when the rest of the current reply would be lost: the station of
// the channel is gone (the TNC refused text for it), or the program is
// stopping.  Long replies (listings, searches, summaries, GET) end early
// then, so that neither holds the one thread.
bool ReplyCutShort();
// 0 nothing, 1 a 440 Hz tone, 2 the trill, anything else the bell.
void SoundAlert(int16_t kind);

}  // namespace vorn
