// The sysop's keyboard: the line being typed, with its echo in the input
// window, and the function keys.
//
// Keys are read only while one is waiting; no handler waits for a further
// key.  Ctrl-F3 ends the program after the current main-loop cycle, without
// asking.
#include "console/keyboard.h"

#include <string>

#include "commands/interpreter.h"
#include "console/screen.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "core/log.h"
#include "entries/backup.h"
#include "entries/journal.h"
#include "entries/listing.h"
#include "entries/transfer.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// A typed line longer than this takes only Backspace and Enter.
constexpr std::size_t kMaxTypedLine = 150;

enum Scan : uint8_t {
  ScanF1 = 0x3B,
  ScanF2 = 0x3C,
  ScanF3 = 0x3D,
  ScanF5 = 0x3F,
  ScanF6 = 0x40,
  ScanF7 = 0x41,
  ScanF8 = 0x42,
  ScanF9 = 0x43,
  ScanF10 = 0x44,
  ScanCtrlF3 = 0x60,
  ScanAltF1 = 0x68,
  ScanAltF4 = 0x6B,
  ScanAltF10 = 0x71,
};

constexpr const char* kShutdownHint = "(To shutdown, press CTRL and F3)";

Screen& Scr() { return *Plat().screen; }

void SaveInputCursor() {
  if (CurWindow != 2) return;
  InX = static_cast<int16_t>(Scr().WhereX());
  InY = static_cast<int16_t>(Scr().WhereY());
}

// Leaves the input window for the log window, and comes back.
void ToLog() {
  SaveInputCursor();
  EnterLogWindow();
}

const char* ModeText(AccessMode m) {
  switch (m) {
    case ModeFull:
      return " Enabled for database, conference, and chat modes.";
    case ModeChat:
      return " Enabled for conference and chat only.";
    case ModeChatOnly:
      return " Enabled for chat mode only.";
    case ModeReadOnly:
      return " Enabled for database (read only), conference, and chat modes.";
  }
  return "";
}

// F9 and F10: a switch flipped and its new state shown (on the screen only).
void ToggleSwitch(bool& sw, const char* text) {
  sw = !sw;
  ToLog();
  Scr().WriteLn(std::string(text) + (sw ? "N" : "FF"));
  EnterInputWindow();
}

void ReportKey(char drive) {
  ToLog();
  if (!MakeReport(drive)) ReaderPause(1000);
  EnterInputWindow();
}

// Reads CurChan (set to -1 for the line and restored), Importing.
void EnterKey() {
  Scr().ClrScr();
  int16_t saved_chan = CurChan;
  CurChan = -1;
  ToLog();
  std::string line = InputLine.str();
  ProcessLine(line);
  if (Importing) ImportFile();
  EnterInputWindow();
  InputLine.clear();
  CurChan = saved_chan;
}

void BackspaceKey() {
  Screen& scr = Scr();
  if (InputLine == std::string_view(&ESC, 1)) {
    InputLine.clear();
    scr.GotoXY(1, scr.WhereY());
    scr.Write("_");
  } else {
    scr.Write("\b\b_");
    // The typed line holds no backspaces of its own, so erasing the
    // backspace with the character before it drops the last character.
    std::string s = InputLine.str();
    if (!s.empty()) s.pop_back();
    InputLine = s;
  }
  scr.ClrEol();
}

}  // namespace

// Reads and writes InputLine, ShutdownRequested (through FunctionKey),
// PassActivity; leaves the log window current.
void SysopKeys() {
  Keyboard& kb = *Plat().keyboard;
  while (kb.KeyPressed()) {
    char c = kb.ReadKey();
    PassActivity = true;
    if (InputLine.size() > kMaxTypedLine && c != BS && c != CR) {
      kb.DiscardWaiting();
      Beep();
      return;
    }
    EnterInputWindow();
    switch (c) {
      case 0:
        FunctionKey();
        break;
      case ESC:
        Scr().ClrScr();
        Scr().Write("* _");
        InputLine = std::string_view(&ESC, 1);
        break;
      case 3:  // Ctrl-C
        Beep();
        ToLog();
        LogLine(kShutdownHint);
        EnterInputWindow();
        break;
      case CR:
        EnterKey();
        break;
      case BS:
        BackspaceKey();
        break;
      default:
        Scr().Write(std::string{BS, c, '_'});
        InputLine += c;
        break;
    }
    SaveInputCursor();
    EnterLogWindow();
  }
}

// Called with the input window current.  Reads and writes the run switches
// (TNCOFF, PollingEnabled, PollStopSec, DebugOn, PrinterOn,
// ShutdownRequested), ShownIntf, CurIntf and ChanMode of the shown
// interface.
void FunctionKey() {
  uint8_t scan = static_cast<uint8_t>(Plat().keyboard->ReadKey());
  switch (scan) {
    case ScanF1:
      ToLog();
      MakeBackup();
      DTJ();
      EnterInputWindow();
      return;
    case ScanF2: {
      if (TNCOFF) return;
      // Channel -1, the console, always keeps full access.
      if (SelChan < 0 || SelChan > 10 || ShownIntf < 0 || ShownIntf > 4) {
        Beep();
        return;
      }
      AccessMode& m = IntfTable[ShownIntf].ChanMode[SelChan];
      m = static_cast<AccessMode>((m + 1) % 4);
      ToLog();
      LogLine("Channel " + NumStr(SelChan) + ModeText(m));
      if (ShownIntf > 0) ShowModes();
      EnterInputWindow();
      return;
    }
    case ScanF3:
      ToLog();
      LogLine(kShutdownHint);
      EnterInputWindow();
      return;
    case ScanF5:
      if (TNCOFF) return;
      ToLog();
      PollingEnabled = !PollingEnabled;
      if (PollingEnabled) {
        LogLine("Polling enabled.");
      } else {
        LogLine("Polling disabled for 10 seconds.");
        PollStopSec = SecOfHour();
      }
      EnterInputWindow();
      return;
    case ScanF6:
      DrawScreen();
      ShowChannels();
      return;
    case ScanF7:
      ReportKey('A');
      return;
    case ScanF8:
      ReportKey('B');
      return;
    case ScanF9:
      ToggleSwitch(DebugOn, "Debugging is now O");
      return;
    case ScanF10:
      ToggleSwitch(PrinterOn, "Printer is now O");
      return;
    case ScanCtrlF3:
      ShutdownRequested = true;
      return;
    default:
      break;
  }
  if ((scan >= ScanAltF1 && scan <= ScanAltF4) || scan == ScanAltF10) {
    ShownIntf = scan == ScanAltF10 ? 0 : static_cast<int16_t>(scan - ScanAltF1 + 1);
    if (ShownIntf > IntfCount) {
      ToLog();  // the message belongs in the log, not in the typed line
      LogLine("Interface number " + NumStr(ShownIntf) + " not defined.");
      ShownIntf = 0;
    }
    CurIntf = ShownIntf;
    DrawScreen();
    ShowChannels();
    return;
  }
  Beep();
}

}  // namespace vorn
