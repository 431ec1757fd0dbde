/*
 * Keeps the screen's cells and cursor and interprets each written byte. PutChar rings the bell,
 * steps back, and handles CR and LF; it stores other bytes at the window-relative cursor, wraps at
 * the right edge and scrolls at the bottom. Bytes written since the last line feed or cursor move
 * build up in pending_, which the sink receives at each LF. version_ grows so that backends can
 * redraw lazily.
 */
#include "platform/screen.h"

namespace vorn {

Screen::Screen() = default;

void Screen::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kCols || y2 > kRows || x1 > x2 || y1 > y2) return;
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  cx_ = 1;
  cy_ = 1;
  pending_.clear();
}

void Screen::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > x2_ - x1_ + 1 || y > y2_ - y1_ + 1) return;
  cx_ = x;
  cy_ = y;
  pending_.clear();
}

void Screen::ClrScr() {
  Cell blank{' ', attr_};
  for (int y = y1_; y <= y2_; ++y)
    for (int x = x1_; x <= x2_; ++x) cells_[y - 1][x - 1] = blank;
  cx_ = 1;
  cy_ = 1;
  pending_.clear();
  ++version_;
}

void Screen::ClrEol() {
  Cell blank{' ', attr_};
  int y = y1_ + cy_ - 1;
  for (int x = x1_ + cx_ - 1; x <= x2_; ++x) cells_[y - 1][x - 1] = blank;
  ++version_;
}

void Screen::Write(std::string_view text) {
  for (char ch : text) PutChar(static_cast<uint8_t>(ch));
  ++version_;
}

void Screen::WriteLn(std::string_view text) {
  Write(text);
  PutChar(13);
  PutChar(10);
  ++version_;
}

void Screen::PutChar(uint8_t c) {
  switch (c) {
    case 7:
      if (sink_) sink_->OnBell();
      return;
    case 8:
      if (cx_ > 1) --cx_;
      if (!pending_.empty()) pending_.pop_back();
      return;
    case 10:
      if (sink_) sink_->OnLine(pending_);
      pending_.clear();
      LineFeed();
      return;
    case 13:
      // CR leaves pending_ as it is, so the sink still gets the whole line at the LF that follows.
      cx_ = 1;
      return;
    default:
      break;
  }
  // cx_ and cy_ count from 1 within the window, so the array row is y1_ + cy_ - 2; for example,
  // window top 5 and cursor row 1 give index 4, which is screen row 5.
  cells_[y1_ + cy_ - 2][x1_ + cx_ - 2] = Cell{c, attr_};
  pending_.push_back(static_cast<char>(c));
  if (++cx_ > x2_ - x1_ + 1) {
    cx_ = 1;
    LineFeed();
  }
}

void Screen::LineFeed() {
  if (cy_ < y2_ - y1_ + 1)
    ++cy_;
  else
    ScrollUp();
}

void Screen::ScrollUp() {
  for (int y = y1_; y < y2_; ++y)
    for (int x = x1_; x <= x2_; ++x) cells_[y - 1][x - 1] = cells_[y][x - 1];
  Cell blank{' ', attr_};
  for (int x = x1_; x <= x2_; ++x) cells_[y2_ - 1][x - 1] = blank;
}

std::string Screen::RowText(int y) const {
  std::string s;
  s.reserve(kCols);
  for (int x = 1; x <= kCols; ++x) s.push_back(static_cast<char>(cells_[y - 1][x - 1].ch));
  return s;
}

}  // namespace vorn
