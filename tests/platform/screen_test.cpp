/*
 * Tests Screen, a character grid with 1-based coordinates. A RecordingSink receives whole written
 * lines and bells, while positioned writes only change cells.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include "platform/fake.h"

namespace vorn {
namespace {

TEST(ScreenTest, WindowsScrollAndKeepTheirEdges) {
  Screen s;
  RecordingSink sink;
  s.SetSink(&sink);
  // Limits output to rows 5 and 6, so the third line scrolls inside them and row 4 stays blank.
  s.Window(1, 5, 80, 6);
  s.WriteLn("one");
  s.WriteLn("two");
  s.WriteLn("three");  // scrolls the two-row window
  EXPECT_EQ(s.RowText(5).substr(0, 5), "three");
  EXPECT_EQ(s.RowText(6).substr(0, 5), "     ");
  EXPECT_EQ(s.RowText(4).substr(0, 3), "   ");
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[2], "three");
}

TEST(ScreenTest, PositionedWritesAreNotLines) {
  Screen s;
  RecordingSink sink;
  s.SetSink(&sink);
  s.GotoXY(60, 2);
  s.Write("status");
  s.GotoXY(1, 3);
  s.Write("A\a");
  s.WriteLn("B");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], "AB");
  EXPECT_EQ(sink.bells, 1);
  EXPECT_EQ(s.RowText(2).substr(59, 6), "status");
}

TEST(ScreenTest, AttributesAndClearToEndOfLine) {
  Screen s;
  s.HighVideo();
  s.Write("X");
  // HighVideo sets attribute bit 0x08, which LowVideo clears for later writes, including the
  // blanks ClrEol leaves.
  EXPECT_EQ(s.At(1, 1).attr & 0x08, 0x08);
  s.LowVideo();
  s.GotoXY(1, 1);
  s.ClrEol();
  EXPECT_EQ(s.At(1, 1).ch, ' ');
  EXPECT_EQ(s.At(1, 1).attr & 0x08, 0);
}

}  // namespace
}  // namespace vorn
