// The terminal display: the Screen's cells drawn with ncurses (wide
// characters), code page 437 shown as Unicode.
// Our headers first: term.h defines every capability name as a macro
// (bell, lines, columns ...), which would break them.
// clang-format off
#include "platform/cp437.h"
#include "platform/linux_console.h"
// clang-format on

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

namespace vorn {
namespace {

// Saved at start for a restore from a signal handler.
termios g_saved_modes;
bool g_have_saved_modes = false;
char g_leave_seq[128];  // normal cursor, normal attributes, leave full-screen mode
std::size_t g_leave_len = 0;
volatile int g_curses_up = 0;

void AddLeaveString(const char* cap) {
  char* s = tigetstr(const_cast<char*>(cap));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  std::size_t n = std::strlen(s);
  if (g_leave_len + n > sizeof g_leave_seq) return;
  std::memcpy(g_leave_seq + g_leave_len, s, n);
  g_leave_len += n;
}

// PC colour numbers 0..7 (black, blue, green, cyan, red, magenta, brown,
// light grey) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

void RestoreTerminalFromSignal() {
  if (!g_curses_up) return;
  g_curses_up = 0;
  if (g_leave_len > 0) {
    ssize_t r = ::write(STDOUT_FILENO, g_leave_seq, g_leave_len);
    (void)r;
  }
  if (g_have_saved_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

bool CursesDisplay::Start() {
  if (active_) return true;
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
  g_have_saved_modes = ::tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
  SCREEN* scr = newterm(nullptr, stdout, stdin);
  if (scr == nullptr) return false;
  set_term(scr);
  raw();  // Ctrl-C, Ctrl-S, Ctrl-Z ... arrive as keys
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // escape sequences are decoded by the program
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  if (has_colors() && start_color() == OK && COLOR_PAIRS > 64) colors_ = true;
  curs_set(1);
  g_leave_len = 0;
  AddLeaveString("sgr0");
  AddLeaveString("cnorm");
  AddLeaveString("rmcup");
  active_ = true;
  g_curses_up = 1;
  drawn_ = false;
  return true;
}

void CursesDisplay::Stop() {
  if (!active_) return;
  active_ = false;
  g_curses_up = 0;
  endwin();
  std::fflush(stdout);
}

short CursesDisplay::PairFor(uint8_t attr) {
  if (!colors_) return 0;
  int fg = attr & 7, bg = (attr >> 4) & 7;
  int index = bg * 8 + fg;
  auto pair = static_cast<short>(1 + index);
  if (!pair_ready_[index]) {
    init_pair(pair, kCursesColour[fg], kCursesColour[bg]);
    pair_ready_[index] = true;
  }
  return pair;
}

void CursesDisplay::Draw(const Screen& s) {
  if (!active_) return;
  bool full = false;
  if (resize_) {
    resize_ = 0;
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resize_term(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    full = true;
  }
  int col = s.CursorCol(), row = s.CursorRow();
  if (!full && drawn_ && drawn_version_ == s.Version() && drawn_col_ == col && drawn_row_ == row) return;
  // A terminal smaller than 80 x 25 shows the top left part of the screen.
  int rows = LINES < Screen::kRows ? LINES : Screen::kRows;
  int cols = COLS < Screen::kCols ? COLS : Screen::kCols;
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= cols; ++x) {
      const Screen::Cell& c = s.At(x, y);
      wchar_t wc[2] = {static_cast<wchar_t>(c.ch == 0 ? U' ' : Cp437ToUnicode(c.ch)), 0};
      cchar_t cc;
      attr_t a = (c.attr & 0x08) ? A_BOLD : A_NORMAL;
      setcchar(&cc, wc, a, PairFor(c.attr), nullptr);
      mvadd_wch(y - 1, x - 1, &cc);
    }
  }
  if (row <= rows && col <= cols) {
    move(row - 1, col - 1);
    curs_set(1);
  } else {
    curs_set(0);
  }
  refresh();
  drawn_ = true;
  drawn_version_ = s.Version();
  drawn_col_ = col;
  drawn_row_ = row;
}

void CursesDisplay::OnBell() {
  if (active_) beep();
}

}  // namespace vorn
