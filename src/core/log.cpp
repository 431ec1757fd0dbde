// The sysop's log line, its printer echo, the audible signals, and the
// latest lines.
#include "core/log.h"

#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// Status bits of the printer service that stop the echo: time-out (01h),
// bit 2 and out of paper (20h).  The I/O error bit (08h) alone is not
// tested: this machine's printer reports every failed write with the
// time-out bit as well (09h), so no failure goes unnoticed.
constexpr uint8_t kPrinterFailBits = 0x25;

// Lines written to the log are paired to CR LF so that a bare CR or LF in a
// user's text still shows as a line break.  Both passes stop at 250
// characters and never look at the last two characters (a CR or LF there
// stays as it is).
void PairLineEnds(Text& s) {
  std::string t = s.str();
  // CR pass: a CR not followed by LF gets one.
  for (std::size_t i = 0; t.size() < 250 && i + 2 < t.size(); ++i)
    if (t[i] == CR && t[i + 1] != LF) t.insert(i + 1, 1, LF);
  // LF pass: an LF not preceded by CR gets one in front of it.
  for (std::size_t i = 1; t.size() < 250 && i + 2 < t.size(); ++i)
    if (t[i] == LF && t[i - 1] != CR) t.insert(i, 1, CR);
  s = t;
}

std::deque<LoggedLine> recent_lines;

}  // namespace

const std::deque<LoggedLine>& RecentLogLines() { return recent_lines; }
void ClearRecentLogLines() { recent_lines.clear(); }

void LogLine(std::string_view text) {
  Text s = text;
  PairLineEnds(s);
  if (recent_lines.size() >= kRecentLogLines) recent_lines.pop_front();
  recent_lines.push_back(LoggedLine{TimeHHMM(), s.str()});
  Plat().screen->WriteLn(s);
  PrintLine(s);
}

void LogLineHigh(std::string_view text) {
  Plat().screen->HighVideo();
  LogLine(text);
  Plat().screen->LowVideo();
}

// Reads PrinterOn and PrinterPort; clears PrinterOn when the printer fails.
void PrintLine(std::string_view text) {
  if (!PrinterOn) return;
  Text s = text;
  s += CR;
  s += LF;
  for (char c : s.view()) {
    uint8_t status = Plat().printer->PrintChar(PrinterPort, static_cast<uint8_t>(c));
    if ((status & kPrinterFailBits) == 0) continue;
    Screen& scr = *Plat().screen;
    scr.WriteLn("Error writing to lpt" + NumStr(PrinterPort + 1) +
                ((status & 0x20) ? ".  Out of paper." : ".  I/O error."));
    scr.WriteLn("Adjust printer, then press F10 to continue printing when ready.");
    PrinterOn = false;
    return;
  }
}

void SoundAlert(int16_t kind) {
  Speaker& sp = *Plat().speaker;
  switch (kind) {
    case 0:
      return;
    case 1:
      sp.Tone(440, 100);
      return;
    case 2:
      sp.Tone(1800, 100);
      sp.Tone(2200, 80);
      sp.Tone(1800, 100);
      sp.Tone(2200, 80);
      sp.Tone(1800, 100);
      return;
    default:
      Beep();
      return;
  }
}

}  // namespace vorn
