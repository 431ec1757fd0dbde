// AGW frames both ways, and the ATTACH parameters of an AGW interface.
#include "links/agw_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/agw.h"

namespace vorn {
namespace {

// Builds a byte string from small integers, each cut to a char, so tests can spell binary fields
// such as 0xd5 without escape sequences.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// The header as the modem's documentation draws it, field by field.
std::string Header(uint8_t port, char kind, uint8_t pid, std::string from, std::string to, uint32_t length) {
  // Starts from 36 NUL bytes. Port goes at 0, kind at 4, pid at 6, the from call at 8, the to call
  // at 18 and the data length at 28..31; every byte not written below stays zero.
  std::string h(36, '\0');
  h[0] = static_cast<char>(port);
  h[4] = kind;
  h[6] = static_cast<char>(pid);
  // replace with from.size() overwrites exactly that many bytes in place, so the header keeps its
  // 36 bytes and the rest of the field stays NUL.
  h.replace(8, from.size(), from);
  h.replace(18, to.size(), to);
  // Byte i takes bits 8i..8i+7, least significant first: 300 = 0x12C becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

TEST(AgwFrameTest, EncodesTheHeaderFieldByField) {
  // With only a kind and a port, EncodeAgw gives a bare header: empty calls, pid 0, length 0, no
  // data.
  EXPECT_EQ(EncodeAgw('R', 0), Header(0, 'R', 0, "", "", 0));
  EXPECT_EQ(EncodeAgw('X', 0, "N0AAA"), Header(0, 'X', 0, "N0AAA", "", 0));
  const std::string data(300, 'x');
  // 0xF0 lands in the pid byte at offset 6, and the 300 data bytes follow the header unchanged.
  EXPECT_EQ(EncodeAgw('D', 1, "Q0SRV-15", "N0BBB", data, 0xF0),
            Header(1, 'D', 0xF0, "Q0SRV-15", "N0BBB", 300) + data);
  // The length is little-endian: 300 = 2C 01.
  EXPECT_EQ(EncodeAgw('D', 0, "A", "B", data).substr(28, 4), Bytes({0x2C, 0x01, 0, 0}));
  // A call is cut so that a NUL still ends it.
  EXPECT_EQ(EncodeAgw('X', 0, "ABCDEFGHIJKL").substr(8, 10), std::string("ABCDEFGHI") + '\0');
}

TEST(AgwFrameTest, ReadsTheNumbersOfTheAnswers) {
  // The version answer of a real modem: 2005.127.
  const std::string v = Bytes({0xd5, 0x07, 0, 0, 0x7f, 0, 0, 0});
  // AgwNumber reads four bytes at the offset, little-endian: d5 07 00 00 is 0x07D5 = 2005.
  EXPECT_EQ(AgwNumber(v, 0), 2005u);
  EXPECT_EQ(AgwNumber(v, 4), 127u);
  // A top byte of 0x80 still gives a large unsigned value, not a negative one.
  EXPECT_EQ(AgwNumber(Bytes({1, 2, 3, 0x80}), 0), 0x80030201u);
  EXPECT_EQ(AgwNumber("abc", 0), 0u);  // too short
  // Offset 5 of an 8-byte string leaves only 3 bytes, so, as with "abc", the answer is 0 rather
  // than a partial read.
  EXPECT_EQ(AgwNumber(v, 5), 0u);
}

TEST(AgwFrameTest, DecodesAStreamByteAtATime) {
  // Each frame tests an edge: a binary answer, data ending in NUL, a non-zero port with
  // kAgwMaxData bytes all having the high bit set, empty data, and a 9-letter call, the longest
  // that still fits with its NUL.
  std::vector<AgwFrame> sent = {
      {0, 'R', 0, "", "", Bytes({0xd5, 0x07, 0, 0, 0x7f, 0, 0, 0})},
      {0, 'C', 0, "N0BBB", "Q0SRV", std::string("*** CONNECTED To Station N0BBB\r") + '\0'},
      {3, 'D', 0xF0, "N0BBB", "Q0SRV", std::string(kAgwMaxData, '\xC0')},
      {0, 'd', 0, "N0BBB", "Q0SRV", ""},
      {0, 'X', 0, "ABCDEFGHI", "", Bytes({1})},
  };
  std::string wire;
  // The frames are laid back to back, so the decoder must find each boundary from the header's
  // length alone.
  for (const AgwFrame& f : sent) wire += EncodeAgw(f);
  AgwDecoder d;
  std::vector<AgwFrame> got;
  for (char c : wire) {
    // Feed returns More until a frame is complete; at Frame, frame() holds it and is read at once,
    // at the byte that completed it.
    AgwDecoder::Status st = d.Feed(static_cast<uint8_t>(c));
    ASSERT_NE(st, AgwDecoder::Error) << d.error();
    if (st == AgwDecoder::Frame) got.push_back(d.frame());
  }
  // Equal counts mean no frame was lost, split or doubled.
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].port, sent[i].port);
    EXPECT_EQ(got[i].kind, sent[i].kind);
    EXPECT_EQ(got[i].pid, sent[i].pid);
    EXPECT_EQ(got[i].call_from, sent[i].call_from);
    EXPECT_EQ(got[i].call_to, sent[i].call_to);
    EXPECT_EQ(got[i].data, sent[i].data);
  }
}

TEST(AgwFrameTest, ReadsCallsUpToTheirNulAndTheReservedBytesAsTheyCome) {
  // A call filling its whole field; bytes after a NUL; reserved bytes set,
  // as some modems leave them.
  std::string h = Header(0, 'D', 0xF0, "ABCDEFGHIJ", std::string("N0BBB") + '\0' + "\x01\x02", 2);
  // Offsets 1, 5, 7 and 33 lie outside every field that Header writes, so the decoder must accept
  // any value there.
  h[1] = h[5] = h[7] = h[33] = '\x55';
  AgwDecoder d;
  AgwDecoder::Status st = AgwDecoder::More;
  // st keeps the status of the last byte fed, which must be Frame because the header announces
  // exactly the two data bytes "hi".
  for (char c : h + "hi") st = d.Feed(static_cast<uint8_t>(c));
  ASSERT_EQ(st, AgwDecoder::Frame) << d.error();
  // A 10-letter call with no NUL fills its field and is kept whole; call_to stops at its NUL and
  // drops \x01\x02.
  EXPECT_EQ(d.frame().call_from, "ABCDEFGHIJ");
  EXPECT_EQ(d.frame().call_to, "N0BBB");
  EXPECT_EQ(d.frame().data, "hi");
}

TEST(AgwFrameTest, GarbageIsAnErrorAtTheLastByteOfItsHeader) {
  struct Case {
    const char* what;
    std::string header;
    // The largest data length the decoder accepts, passed to its constructor.
    uint32_t bound;
  };
  // Only its first 36 bytes are fed, as if they were a header.
  std::string other_protocol = "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Type: text/html\r\n";
  // \a is a control byte placed inside the from call.
  std::string unprintable = Header(0, 'D', 0, "N0\aBB", "Q0SRV", 0);
  const std::vector<Case> cases = {
      {"another protocol", other_protocol.substr(0, 36), kAgwMaxData},
      {"kind not a letter", Header(0, '\x01', 0, "", "", 0), kAgwMaxData},
      {"kind a digit", Header(0, '7', 0, "", "", 0), kAgwMaxData},
      {"length over the bound", Header(0, 'D', 0xF0, "A", "B", kAgwMaxData + 1), kAgwMaxData},
      {"length of 4 GB", Header(0, 'D', 0xF0, "A", "B", 0xFFFFFFFFu), kAgwMaxData},
      {"length over a small bound", Header(0, 'D', 0xF0, "A", "B", 17), 16},
      {"a control byte in a call", unprintable, kAgwMaxData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgwDecoder d(c.bound);
    // Every byte but the last must give More, so no verdict is reached on a partial header.
    for (std::size_t i = 0; i + 1 < c.header.size(); ++i)
      ASSERT_EQ(d.Feed(static_cast<uint8_t>(c.header[i])), AgwDecoder::More);
    // The header is judged at its last byte, before any data is kept.
    EXPECT_EQ(d.Feed(static_cast<uint8_t>(c.header.back())), AgwDecoder::Error);
    EXPECT_TRUE(d.failed());
    EXPECT_FALSE(d.error().empty());
    // It stays in error until reset.
    EXPECT_EQ(d.Feed('R'), AgwDecoder::Error);
    // After Reset a fresh 'R' frame decodes, so nothing from the refused header survives.
    d.Reset();
    AgwDecoder::Status st = AgwDecoder::More;
    for (char ch : EncodeAgw('R', 0)) st = d.Feed(static_cast<uint8_t>(ch));
    EXPECT_EQ(st, AgwDecoder::Frame);
  }
  // The bound itself is allowed.
  AgwDecoder d(16);
  AgwDecoder::Status st = AgwDecoder::More;
  // Sixteen data bytes against a bound of 16 must decode: only a length above the bound is
  // refused.
  for (char ch : EncodeAgw('D', 0, "A", "B", std::string(16, 'x'))) st = d.Feed(static_cast<uint8_t>(ch));
  EXPECT_EQ(st, AgwDecoder::Frame);
}

TEST(AgwAttachTest, ParametersAndTheirDefaults) {
  struct Case {
    const char* line;
    std::string host;
    int tcp_port, radio, paclen, users;
    std::string call;
    bool remote_delete, monitor;
  };
  // A HOST without a port keeps 8000. A bracketed address keeps its brackets and loses only the
  // port. A bare ::1 is not split at its colons. DELETEOFF after DELETEON wins. RADIO=255 and
  // PACLEN=256 are accepted, and the call is uppercased.
  const std::vector<Case> cases = {
      {"TYPE=AGW CALL=Q0SRV", "127.0.0.1", 8000, 0, 128, 10, "Q0SRV", false, false},
      {"TYPE=AGW HOST=10.0.0.5:8001 CALL=Q0SRV-2 RADIO=1 PACLEN=200 USERS=4 DELETEON MONITORON", "10.0.0.5",
       8001, 1, 200, 4, "Q0SRV-2", true, true},
      {"TYPE=AGW CALL=Q0SRV HOST=MODEM.LAN", "MODEM.LAN", 8000, 0, 128, 10, "Q0SRV", false, false},
      {"TYPE=AGW CALL=Q0SRV HOST=[::1]:9000", "[::1]", 9000, 0, 128, 10, "Q0SRV", false, false},
      {"TYPE=AGW CALL=Q0SRV HOST=::1", "::1", 8000, 0, 128, 10, "Q0SRV", false, false},
      {"TYPE=AGW CALL=Q0SRV PACLEN=256 RADIO=255 USERS=1 DELETEON DELETEOFF", "127.0.0.1", 8000, 255, 256, 1,
       "Q0SRV", false, false},
      {"TYPE=AGW CALL=q0srv-15", "127.0.0.1", 8000, 0, 128, 10, "Q0SRV-15", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AgwSettings s;
    // name is not in any line and must come through unchanged, so a parse leaves alone the fields
    // a line does not carry.
    s.name = "VHF";
    std::string error;
    ASSERT_TRUE(ParseAgwAttach(c.line, &s, &error)) << error;
    EXPECT_EQ(s.name, "VHF");
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.tcp_port, c.tcp_port);
    EXPECT_EQ(s.call, c.call);
    EXPECT_EQ(s.radio, c.radio);
    EXPECT_EQ(s.paclen, c.paclen);
    EXPECT_EQ(s.users, c.users);
    EXPECT_EQ(s.remote_delete, c.remote_delete);
    EXPECT_EQ(s.monitor, c.monitor);
  }
}

TEST(AgwAttachTest, RefusedLinesSayWhichParameter) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Refused: an 8-letter call, an SSID above 15 or empty, a '/' in a call, a port of 0, above
  // 65535 or with a letter, an unclosed bracket, RADIO outside 0..255, PACLEN outside 1..256, and
  // USERS outside 1..10 or too large for an int.
  const std::vector<Case> cases = {
      {"TYPE=AGW HOST=127.0.0.1:8000", "Error: CALL= not specified correctly"},
      {"TYPE=AGW CALL=", "Error: CALL= not specified correctly"},
      {"TYPE=AGW CALL=TOOLONG1", "Error: CALL= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV-16", "Error: CALL= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV-", "Error: CALL= not specified correctly"},
      {"TYPE=AGW CALL=Q0/SRV", "Error: CALL= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV HOST=", "Error: HOST= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV HOST=:8000", "Error: HOST= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV HOST=MODEM:0", "Error: HOST= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV HOST=MODEM:65536", "Error: HOST= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV HOST=MODEM:80X", "Error: HOST= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV HOST=[::1", "Error: HOST= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV RADIO=-1", "Error: RADIO= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV RADIO=256", "Error: RADIO= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV RADIO=", "Error: RADIO= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV PACLEN=0", "Error: PACLEN= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV PACLEN=257", "Error: PACLEN= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV USERS=0", "Error: USERS= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV USERS=11", "Error: USERS= not specified correctly"},
      {"TYPE=AGW CALL=Q0SRV USERS=99999999999", "Error: USERS= not specified correctly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AgwSettings s;
    // A sentinel call. Even lines that fail after a valid CALL=, such as a bad HOST, leave it
    // untouched, so settings are written only when the whole line is accepted.
    s.call = "UNCHANGED";
    std::string error;
    EXPECT_FALSE(ParseAgwAttach(c.line, &s, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.call, "UNCHANGED");  // a refused line changes nothing
  }
}

}  // namespace
}  // namespace vorn
