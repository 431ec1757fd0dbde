/*
 * Tests DecodeKey, which turns raw terminal input into PC-style keys. Extended keys come out as a
 * zero byte followed by a scan code, and ordinary keys come out as single bytes. The second
 * argument tells DecodeKey whether silence followed the bytes. DecodeAll feeds a whole buffer
 * through it with that flag set. The tests cover whole sequences from several terminals, prefixes
 * that must wait, and a Ctrl-X prefix whose unknown follower rings the bell.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Decodes all bytes as they would arrive in one read followed by silence.
std::string DecodeAll(std::string_view bytes, bool* bell = nullptr) {
  std::string keys;
  while (!bytes.empty()) {
    KeyDecode d = DecodeKey(bytes, true);
    // A zero `used` means DecodeKey wants more bytes even after silence, as a trailing Ctrl-X
    // does. Without the break the loop would never end, so such a tail is dropped from the result.
    if (d.used == 0) break;
    keys += d.keys;
    // The flag is only ever set, never cleared, so it reports a bell from any key in the buffer;
    // callers that pass no pointer ignore bells.
    if (d.bell && bell) *bell = true;
    bytes.remove_prefix(d.used);
  }
  return keys;
}

// The initializer list keeps the leading NUL, which a string literal would cut off; Ext(0x3B) is
// the two bytes 0x00 0x3B that the F1 cases expect.
std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

// `what` labels a failing case in the test output, `bytes` is the terminal input and `keys` is the
// decoded result expected for it.
struct KeyCase {
  const char* what;
  std::string bytes;
  std::string keys;
};

TEST(PlatformKeys, TerminalSequencesBecomePcKeys) {
  // The modifier parameter picks the key group: in "\x1b[1;5P" the 5 gives Ctrl-F1 (0x5E), 3 gives
  // Alt and 2 gives Shift. Sets with Ctrl (6, 7) count as Ctrl, 9 counts as Alt, and Shift on
  // arrows is dropped.
  const KeyCase cases[] = {
      // xterm, xterm-256color, tmux and screen
      {"F1 SS3", "\x1bOP", Ext(0x3B)},
      {"F4 SS3", "\x1bOS", Ext(0x3E)},
      {"F5", "\x1b[15~", Ext(0x3F)},
      {"F6", "\x1b[17~", Ext(0x40)},
      {"F10", "\x1b[21~", Ext(0x44)},
      {"F11", "\x1b[23~", Ext(0x85)},
      {"F12", "\x1b[24~", Ext(0x86)},
      {"Shift-F1", "\x1b[1;2P", Ext(0x54)},
      {"Shift-F10", "\x1b[21;2~", Ext(0x5D)},
      {"Ctrl-F1", "\x1b[1;5P", Ext(0x5E)},
      {"Ctrl-F3", "\x1b[1;5R", Ext(0x60)},
      {"Ctrl-F5", "\x1b[15;5~", Ext(0x62)},
      {"Alt-F1", "\x1b[1;3P", Ext(0x68)},
      {"Alt-F4", "\x1b[1;3S", Ext(0x6B)},
      {"Alt-F10", "\x1b[21;3~", Ext(0x71)},
      {"Ctrl-Shift-F3 counts as Ctrl", "\x1b[1;6R", Ext(0x60)},
      {"Ctrl-Alt-F2 counts as Ctrl", "\x1b[1;7Q", Ext(0x5F)},
      {"Meta-F2 counts as Alt", "\x1b[1;9Q", Ext(0x69)},
      {"Shift-F11", "\x1b[23;2~", Ext(0x87)},
      {"Ctrl-F12", "\x1b[24;5~", Ext(0x8A)},
      {"Alt-F12", "\x1b[24;3~", Ext(0x8C)},
      {"old xterm SS3 modifier", "\x1bO5R", Ext(0x60)},
      {"Up", "\x1b[A", Ext(0x48)},
      {"Down app mode", "\x1bOB", Ext(0x50)},
      {"Right", "\x1b[C", Ext(0x4D)},
      {"Left", "\x1b[D", Ext(0x4B)},
      {"Home CSI H", "\x1b[H", Ext(0x47)},
      {"End SS3 F", "\x1bOF", Ext(0x4F)},
      {"Home tmux", "\x1b[1~", Ext(0x47)},
      {"End tmux", "\x1b[4~", Ext(0x4F)},
      {"Ins", "\x1b[2~", Ext(0x52)},
      {"Del", "\x1b[3~", Ext(0x53)},
      {"PgUp", "\x1b[5~", Ext(0x49)},
      {"PgDn", "\x1b[6~", Ext(0x51)},
      {"Ctrl-Left", "\x1b[1;5D", Ext(0x73)},
      {"Ctrl-PgUp", "\x1b[5;5~", Ext(0x84)},
      {"Shift-Up is Up", "\x1b[1;2A", Ext(0x48)},
      {"Shift-Tab", "\x1b[Z", Ext(0x0F)},
      // Linux text console
      {"console F1", "\x1b[[A", Ext(0x3B)},
      {"console F5", "\x1b[[E", Ext(0x3F)},
      {"console Shift-F3", "\x1b[25~", Ext(0x56)},
      {"console Shift-F10", "\x1b[34~", Ext(0x5D)},
      {"console Home", "\x1b[1~", Ext(0x47)},
      // rxvt
      {"rxvt F1", "\x1b[11~", Ext(0x3B)},
      {"rxvt Ctrl-F3", "\x1b[13^", Ext(0x60)},
      {"rxvt Shift-F5", "\x1b[15$", Ext(0x58)},
      {"rxvt Home", "\x1b[7~", Ext(0x47)},
      // keypad in application mode
      {"keypad Enter", "\x1bOM", "\r"},
      {"keypad 7", "\x1bOw", "7"},
      // single bytes
      {"Backspace DEL", "\x7f", "\b"},
      {"Backspace BS", "\b", "\b"},
      {"Enter CR", "\r", "\r"},
      {"Enter LF", "\n", "\r"},
      {"Ctrl-C", "\x03", "\x03"},
      {"NUL dropped", std::string("A\0B", 3), "AB"},
      {"lone Escape", "\x1b", "\x1b"},
      {"Escape then letter", "\x1bx", "\x1bx"},
      {"Escape Escape", "\x1b\x1b", "\x1b\x1b"},
      {"unknown CSI swallowed", "\x1b[99~Z", "Z"},
      {"private CSI swallowed", "\x1b[?1;2cA", "A"},
      {"focus event swallowed", "\x1b[I", ""},
      {"cut sequence: Escape and text", "\x1b[1;", "\x1b[1;"},
      {"control byte breaks a sequence", "\x1b[1\r", "\x1b[1\r"},
      // UTF-8 as code page 437
      {"degree sign", "\xc2\xb0", "\xf8"},
      {"e acute", "\xc3\xa9", "\x82"},
      {"no such character", "\xe2\x82\xac", "?"},
      {"not UTF-8 passes", "\xf8X", "\xf8X"},
      // alternatives for keys desktops take
      {"Ctrl-X 1 = Alt-F1",
       "\x18"
       "1",
       Ext(0x68)},
      {"Ctrl-X 4 = Alt-F4",
       "\x18"
       "4",
       Ext(0x6B)},
      {"Ctrl-X 0 = Alt-F10",
       "\x18"
       "0",
       Ext(0x71)},
      {"Ctrl-X q = Ctrl-F3", "\x18q", Ext(0x60)},
      {"Ctrl-X Q = Ctrl-F3", "\x18Q", Ext(0x60)},
      {"Ctrl-X F3 = Ctrl-F3", "\x18\x1bOR", Ext(0x60)},
      {"Ctrl-X console F1 = Ctrl-F1", "\x18\x1b[[A", Ext(0x5E)},
      {"Ctrl-X Ctrl-X", "\x18\x18", "\x18"},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.what;
}

TEST(PlatformKeys, IncompleteSequencesWaitUnlessIdle) {
  // Cut at every point, a sequence asks for more bytes while they may come.
  const std::string seqs[] = {"\x1b[15;5~",
                              "\x1bOP",
                              "\x1b[[C",
                              "\xc2\xb0",
                              "\x18"
                              "1",
                              "\x18\x1b[1;5R"};
  for (const std::string& s : seqs) {
    // Every proper prefix, for example just "\xc2" of the two-byte degree sign, must consume
    // nothing while more bytes may still arrive.
    for (std::size_t cut = 1; cut < s.size(); ++cut)
      EXPECT_EQ(DecodeKey(std::string_view(s).substr(0, cut), false).used, 0u) << cut;
    EXPECT_EQ(DecodeKey(s, false).used, s.size());
  }
  // After the escape delay a lone Escape is the Escape key ...
  KeyDecode esc = DecodeKey("\x1b", true);
  // With the idle flag set, a lone Escape can no longer start a sequence, so it is taken as the
  // key itself.
  EXPECT_EQ(esc.used, 1u);
  EXPECT_EQ(esc.keys, "\x1b");
  // ... but Ctrl-X waits for its next key however long that takes.
  EXPECT_EQ(DecodeKey("\x18", true).used, 0u);
  // Two keys in one read come one at a time.
  KeyDecode first = DecodeKey("\x1bOP\x1b[A", false);
  // Only the 3 bytes of the first sequence are consumed; "\x1b[A" is left for the next call.
  EXPECT_EQ(first.used, 3u);
  EXPECT_EQ(first.keys, Ext(0x3B));
}

TEST(PlatformKeys, WrongKeyAfterCtrlXRingsAndIsDropped) {
  bool bell = false;
  // 'z' is no known key after Ctrl-X, so the pair is dropped and the bell flag is set, while the
  // following 'A' still passes through.
  EXPECT_EQ(DecodeAll("\x18zA", &bell), "A");
  EXPECT_TRUE(bell);
}

}  // namespace
}  // namespace vorn
