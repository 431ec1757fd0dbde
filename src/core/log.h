// The sysop's log: one line at a time in the console's log window, echoed
// to the printer when the printer log is on; the audible signals; and the
// latest lines, kept for the web view.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vorn {

// One line in the console's current window (normally the log window), with
// CR and LF paired, and the printer echo.
void LogLine(std::string_view text);
// LogLine in high intensity.
void LogLineHigh(std::string_view text);
void PrintLine(std::string_view text);
// 0 nothing, 1 a 440 Hz tone, 2 the trill, anything else the bell.
void SoundAlert(int16_t kind);

// The latest log lines, oldest first, at most kRecentLogLines, each with
// the time it was logged ("HHMM").
struct LoggedLine {
  std::string time;
  std::string text;
};
inline constexpr std::size_t kRecentLogLines = 200;
const std::deque<LoggedLine>& RecentLogLines();
// Forgets them (tests).
void ClearRecentLogLines();

}  // namespace vorn
