// The 80 x 25 text screen of a PC, kept in memory.
//
// It behaves like the PC console with text windows: one window is current,
// the cursor is relative to it, writing wraps at its right edge and scrolls
// it at its bottom, CR returns to column 1, LF goes down a row, BS steps
// back, and the bell character rings instead of being shown.  Characters are
// bytes of code page 437; each cell also holds the text attribute (bits 0-3
// foreground with the intensity bit 3, bits 4-6 background).
//
// A backend watches the screen through a ScreenSink: the terminal backend
// draws the cells, the batch backend prints every completed line.  A line,
// for the sink, is what was written since the last line end or cursor
// positioning and ends with a line feed; positioned writes that end without
// one (status values, the input echo) are not lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  virtual void OnLine(std::string_view line) = 0;
  virtual void OnBell() = 0;
};

class Screen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
  };

  Screen();

  // The text window, in screen coordinates from 1; the cursor goes to its
  // top left.  Invalid coordinates are ignored.
  void Window(int x1, int y1, int x2, int y2);
  // Cursor within the window; positions outside it are ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return cx_; }
  int WhereY() const { return cy_; }
  void ClrScr();
  void ClrEol();
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});

  void HighVideo() { attr_ |= 0x08; }
  void LowVideo() { attr_ &= 0xF7; }
  void TextColor(uint8_t c) { attr_ = static_cast<uint8_t>((attr_ & 0x70) | (c & 0x8F)); }
  void TextBackground(uint8_t c) { attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((c & 7) << 4)); }
  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t a) { attr_ = a; }

  int WinLeft() const { return x1_; }
  int WinTop() const { return y1_; }
  int WinRight() const { return x2_; }
  int WinBottom() const { return y2_; }

  // Cells in screen coordinates from 1.
  const Cell& At(int x, int y) const { return cells_[y - 1][x - 1]; }
  // The characters of screen row y, 80 of them.
  std::string RowText(int y) const;
  // The absolute cursor position.
  int CursorCol() const { return x1_ + cx_ - 1; }
  int CursorRow() const { return y1_ + cy_ - 1; }

  // Grows with every change, so a backend can redraw lazily.
  uint64_t Version() const { return version_; }
  void SetSink(ScreenSink* sink) { sink_ = sink; }

 private:
  void PutChar(uint8_t c);
  void LineFeed();
  void ScrollUp();

  Cell cells_[kRows][kCols];
  int x1_ = 1, y1_ = 1, x2_ = kCols, y2_ = kRows;
  int cx_ = 1, cy_ = 1;
  uint8_t attr_ = 0x07;
  uint64_t version_ = 0;
  std::string pending_;  // text of the line being written, for the sink
  ScreenSink* sink_ = nullptr;
};

}  // namespace vorn
