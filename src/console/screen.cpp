// The console layout of the 80 x 25 screen:
//
//   row 1         title, high intensity, with the link-counter letters
//   rows 2..M+2   channel window: channel c on row c+2 (M = MaxUsers shown)
//   row M+3       status row
//   rows M+4..22  log window
//   row 23        function-key line
//   rows 24..25   input window
//
// With no interface shown (ShownIntf 0, or no TNC at all) row 2 is a box
// line and there is no status row; the log window starts at row 4, or at
// row 3 when the server runs without TNCs.
//
// Exactly one of the log, channel and input windows is current (CurWindow);
// each keeps its own cursor while another one is current.
#include "console/screen.h"

#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "entries/database.h"
#include "links/channels.h"
#include "platform/platform.h"

namespace vorn {

namespace {

constexpr int kFunctionKeyRow = 23;
constexpr int kInputTop = 24;
constexpr int kInputBottom = 25;
constexpr int kLinkCol = 60;  // link counters, under "S R T A # L"

const std::string kTitleText = "VORN/Data: VORN Radio Database for Emergency Response V1.5";
const std::string kLinkLetters = "S R T A # L";
const std::string kKeysText = "F1-Backup  F2-Mode  ^F3-Shutdown  F5-PollT  F6-Show  F7/8 ->A:/B:  F10-Print";

Screen& Scr() { return *Plat().screen; }

// True when the screen shows no interface: row 2 is a box line and there
// are neither channel rows nor a status row.
bool NoInterfaceShown() { return TNCOFF || ShownIntf <= 0 || ShownIntf > 4; }

// M: the highest channel of the shown interface (0 when none is shown).
int ShownMax() {
  if (NoInterfaceShown()) return 0;
  int m = IntfTable[ShownIntf].MaxUsers;
  if (m < 0) return 0;
  if (m > 10) return 10;
  return m;
}

int StatusRow() { return ShownMax() + 3; }

int LogTop() {
  if (TNCOFF) return 3;
  return ShownMax() + 4;
}

// Text from a TNC shown at a fixed place: the control characters that the
// screen acts on (bell, backspace, line feed, return) are shown as blanks,
// and the text is cut to `width` columns so it never wraps into the next
// row or scrolls the window.
std::string FixedText(std::string_view s, std::size_t width) {
  std::string t(s.substr(0, width));
  for (char& c : t)
    if (c == 7 || c == 8 || c == 10 || c == 13) c = ' ';
  return t;
}

char ModeMarker(AccessMode m) {
  switch (m) {
    case ModeChat:
      return ChatMarker;
    case ModeChatOnly:
      return ChatOnlyMarker;
    case ModeReadOnly:
      return ReadOnlyMarker;
    default:
      return ' ';
  }
}

void SaveLogCursorIfCurrent() {
  if (CurWindow != 0) return;
  LogX = static_cast<int16_t>(Scr().WhereX());
  LogY = static_cast<int16_t>(Scr().WhereY());
}

void SaveChanCursor() {
  ChanX = static_cast<int16_t>(Scr().WhereX());
  ChanY = static_cast<int16_t>(Scr().WhereY());
}

}  // namespace

std::string TitleLine() { return kTitleText + BoxHoriz + kLinkLetters + std::string(10, BoxHoriz); }

std::string FunctionKeyLine() { return std::string(2, BoxHoriz) + kKeysText + std::string(2, BoxHoriz); }

void EnterLogWindow() {
  Scr().Window(1, LogTop(), Screen::kCols, kFunctionKeyRow - 1);
  Scr().GotoXY(LogX, LogY);
  CurWindow = 0;
}

void EnterChanWindow() {
  SaveLogCursorIfCurrent();
  Scr().Window(1, 2, Screen::kCols, ShownMax() + 2);
  Scr().GotoXY(ChanX, ChanY);
  CurWindow = 1;
}

void EnterInputWindow() {
  SaveLogCursorIfCurrent();
  Scr().Window(1, kInputTop, Screen::kCols, kInputBottom);
  Scr().GotoXY(InX, InY);
  CurWindow = 2;
}

void DrawScreen() {
  Screen& scr = Scr();
  scr.Window(1, 1, Screen::kCols, Screen::kRows);
  scr.ClrScr();
  scr.HighVideo();
  scr.GotoXY(1, 1);
  scr.WriteLn(TitleLine());
  scr.LowVideo();
  if (NoInterfaceShown()) {
    scr.GotoXY(1, 2);
    scr.Write(std::string(79, BoxHoriz));
  } else {
    const IntfRec& r = IntfTable[ShownIntf];
    std::string row = std::string(1, BoxHoriz) + HealthState.str() + " Intf: " + r.Letter + " " +
                      r.Name.str() + std::string(10, BoxHoriz) + "Free bufs:" + std::string(6, ' ') +
                      " Nrecs:" + std::string(6, ' ') + "  Date:" + std::string(2, ' ') +
                      "  Time:" + std::string(4, ' ') + BoxHoriz;
    // The row is one screen row: what does not fit is left off rather than
    // wrapped into the log window.  RefreshStatus writes the values over it.
    if (row.size() > static_cast<std::size_t>(Screen::kCols)) row.resize(Screen::kCols);
    scr.GotoXY(1, StatusRow());
    scr.Write(row);
  }
  scr.GotoXY(1, kFunctionKeyRow);
  scr.Write(FunctionKeyLine());
  LogX = LogY = InX = InY = ChanX = ChanY = 1;
  CurWindow = 0;
  EnterLogWindow();
}

namespace {

// Draws the connections of the channel model on the rows of the first
// `channels` channels.  Reads the model of the shown interface only.
void DrawConnections(int channels) {
  EnterChanWindow();
  const IntfRec& r = IntfTable[ShownIntf];
  for (int c = 0; c < channels; ++c) {
    const ChannelState& ch = r.Chan[c];
    if (!ch.ConnectionShown) continue;
    std::string conn = ch.Connection.str();
    if (conn.size() > 55) conn = conn.substr(0, 52) + "...";
    Scr().GotoXY(1, c + 1);
    Scr().Write(NumStr(c) + "  " + FixedText(conn, 55));
    Scr().ClrEol();
  }
}

// Draws the link counters of the channel model under the title letters.
// Expects the channel window to be current.
void DrawLinkStates(int channels) {
  const IntfRec& r = IntfTable[ShownIntf];
  for (int c = 0; c < channels; ++c) {
    const ChannelState& ch = r.Chan[c];
    if (!ch.LinkKnown) continue;
    Scr().GotoXY(kLinkCol, c + 1);
    // Up to column 79: a character in column 80 of the last channel row
    // would scroll the channel window.
    Scr().Write(FixedText(ch.LinkText, Screen::kCols - kLinkCol));
    Scr().ClrEol();
  }
}

}  // namespace

// Asks the TNC of the shown interface for its connections and link states,
// then draws them.  Writes TncResponse, TncResult, LinkState and the
// channel model.
void ShowChannels() {
  if (NoInterfaceShown()) return;
  DrawConnections(QueryConnections(ShownIntf));
  ShowLinkStatus();
  SaveChanCursor();
  EnterLogWindow();
  ShowModes();
}

// Expects the channel window to be current.  Writes TncResponse, TncResult,
// LinkState and the channel model.
void ShowLinkStatus() {
  if (NoInterfaceShown()) return;
  DrawLinkStates(QueryLinkStates(ShownIntf));
}

void ShowModes() {
  if (NoInterfaceShown()) return;
  Screen& scr = Scr();
  EnterChanWindow();
  const int m = ShownMax();
  for (int c = 0; c <= m; ++c) {
    scr.GotoXY(2, c + 1);
    scr.Write(std::string(1, ModeMarker(IntfTable[ShownIntf].ChanMode[c])));
    if (c == SelChan) {
      scr.HighVideo();
      scr.Write(std::string(1, SelMarker));
      scr.LowVideo();
    } else {
      scr.Write(" ");
    }
  }
  SaveChanCursor();
  EnterLogWindow();
}

// Called once per main-loop cycle with CurIntf = ShownIntf.  Writes
// TncResponse, TncResult, LinkState; CurChan is restored.
// Called once per main-loop cycle.  Asks the TNC of the shown interface
// for its link states, call sign and free buffers, then draws them with the
// health state, the record count, the date and the time.  Writes
// TncResponse, TncResult, LinkState and the model.
void RefreshStatus() {
  if (NoInterfaceShown() || !PollingEnabled || Plat().process->StopRequested()) return;
  Screen& scr = Scr();
  EnterChanWindow();
  ShowLinkStatus();
  SaveChanCursor();
  EnterLogWindow();
  SaveLogCursorIfCurrent();
  scr.Window(1, 1, Screen::kCols, Screen::kRows);
  const int row = StatusRow();
  scr.GotoXY(2, row);
  scr.Write(HealthState);
  if (Plat().process->StopRequested()) {
    // Stopped during the link states: the rest of the row is left as it is.
    EnterLogWindow();
    return;
  }
  QueryTncStatus(ShownIntf);
  const IntfRec& r = IntfTable[ShownIntf];
  scr.GotoXY(20, row);
  scr.Write(" " + FixedText(r.StatusCall, 21));     // up to column 41
  std::string bufs = FixedText(r.FreeBuffers, 11);  // up to column 52
  scr.GotoXY(42, row);
  scr.Write(std::string(bufs.size() < 5 ? 5 - bufs.size() : 0, ' ') + bufs + " ");
  scr.GotoXY(54, row);
  scr.Write(FormatNum(DatF.IsOpen() ? RecordsInUse(DatF) : 0, 6, 0) + " ");
  scr.GotoXY(67, row);
  scr.Write(DayText());
  scr.GotoXY(76, row);
  scr.Write(TimeHHMM());

  EnterLogWindow();
}

}  // namespace vorn
