// The AX.25 frame codec and the KISS framing: bytes as they are on the
// wire, round trips of every frame kind under both moduli, and the inputs
// a peer may send that must be refused or dropped without growing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/frame.h"
#include "ax25/kiss.h"

namespace vorn::ax25 {
namespace {

// Parses a call for a test. A call that fails to parse marks the test as failed, and a default
// Callsign is returned.
Callsign Call(const char* text) {
  Callsign c;
  EXPECT_TRUE(Callsign::Parse(text, &c)) << text;
  return c;
}

// Builds a byte string from int values; each value is narrowed to char, so 0xC0 keeps its bits.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The cases cover upper-casing and an SSID of 0 left out of the text. They also cover refusal of a
// seven-character call, an SSID above 15, an empty or non-digit SSID, an empty call and a space.
TEST(Callsign, ParseAndText) {
  struct Case {
    const char* text;
    bool ok;
    const char* shown;
  } cases[] = {
      {"N0AAA", true, "N0AAA"},
      {"n0aaa-7", true, "N0AAA-7"},
      {"VORN-15", true, "VORN-15"},
      {"A-0", true, "A"},
      {"ABCDEFG", false, ""},
      {"N0AAA-16", false, ""},
      {"N0AAA-", false, ""},
      {"-1", false, ""},
      {"", false, ""},
      {"N0 AA", false, ""},
      {"N0AAA-1x", false, ""},
      {"N0AAA-123", false, ""},
  };
  for (const Case& c : cases) {
    Callsign out;
    EXPECT_EQ(Callsign::Parse(c.text, &out), c.ok) << c.text;
    // Text is compared only for calls that parse.
    if (c.ok) {
      EXPECT_EQ(out.Text(), c.shown);
    }
  }
}

// A SABM with P from N0AAA to N0BBB, byte for byte.
TEST(Frame, SabmOnTheWire) {
  // Modulo 8; the two C bits differ, so the decode reads a command of the current version, not
  // legacy.
  Frame f;
  f.dest = Call("N0BBB");
  f.src = Call("N0AAA-1");
  f.type = FrameType::SABM;
  f.command = true;
  f.pf = true;
  const std::string want = Bytes({0x9C, 0x60, 0x84, 0x84, 0x84, 0x40, 0xE0,  // N0BBB, C=1
                                  0x9C, 0x60, 0x82, 0x82, 0x82, 0x40, 0x63,  // N0AAA-1, C=0, last
                                  0x3F});                                    // SABM with P
  EXPECT_EQ(EncodeFrame(f, 8), want);
  Frame back;
  ASSERT_TRUE(DecodeFrame(want, 8, &back));
  EXPECT_EQ(back.type, FrameType::SABM);
  EXPECT_TRUE(back.command);
  EXPECT_FALSE(back.legacy);
  EXPECT_TRUE(back.pf);
  EXPECT_EQ(back.src.Text(), "N0AAA-1");
  EXPECT_EQ(back.dest.Text(), "N0BBB");
}

TEST(Frame, ControlFieldsOfBothModuli) {
  struct Case {
    FrameType type;
    bool command, pf;
    int ns, nr, modulo;
    std::string control;  // the control bytes (and PID) expected
  } cases[] = {
      {FrameType::I, true, false, 3, 5, 8, Bytes({0xA6, 0xF0})},
      {FrameType::I, true, true, 7, 7, 8, Bytes({0xFE, 0xF0})},
      {FrameType::I, true, true, 100, 27, 128, Bytes({0xC8, 0x37, 0xF0})},
      {FrameType::RR, false, true, 0, 2, 8, Bytes({0x51})},
      {FrameType::RNR, false, false, 0, 4, 8, Bytes({0x85})},
      {FrameType::REJ, false, false, 0, 1, 8, Bytes({0x29})},
      {FrameType::SREJ, false, false, 0, 1, 8, Bytes({0x2D})},
      {FrameType::RR, true, true, 0, 127, 128, Bytes({0x01, 0xFF})},
      {FrameType::REJ, false, false, 0, 64, 128, Bytes({0x09, 0x80})},
      {FrameType::SABME, true, true, 0, 0, 128, Bytes({0x7F})},
      {FrameType::DISC, true, true, 0, 0, 8, Bytes({0x53})},
      {FrameType::DM, false, false, 0, 0, 128, Bytes({0x0F})},
      {FrameType::UA, false, true, 0, 0, 8, Bytes({0x73})},
      {FrameType::FRMR, false, false, 0, 0, 8, Bytes({0x87})},
      {FrameType::UI, true, false, 0, 0, 8, Bytes({0x03, 0xF0})},
      {FrameType::XID, true, true, 0, 0, 128, Bytes({0xBF})},
      {FrameType::TEST, true, true, 0, 0, 8, Bytes({0xF3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FrameTypeName(c.type)) + " modulo " + std::to_string(c.modulo));
    Frame f;
    f.dest = Call("N0BBB");
    f.src = Call("N0AAA");
    f.type = c.type;
    f.command = c.command;
    f.pf = c.pf;
    f.ns = static_cast<uint8_t>(c.ns);
    f.nr = static_cast<uint8_t>(c.nr);
    std::string bytes = EncodeFrame(f, c.modulo);
    EXPECT_EQ(bytes.substr(14), c.control);
    Frame back;
    // "data" after the control shows that the decoder puts what follows the control (and PID) into
    // info for every kind tested here.
    ASSERT_TRUE(DecodeFrame(bytes + "data", c.modulo, &back));
    EXPECT_EQ(back.type, c.type);
    EXPECT_EQ(back.command, c.command);
    EXPECT_EQ(back.pf, c.pf);
    if (c.type == FrameType::I) {
      EXPECT_EQ(back.ns, c.ns);
    }
    if (c.type == FrameType::I || IsSupervisory(c.type)) {
      EXPECT_EQ(back.nr, c.nr);
    }
    EXPECT_EQ(back.info, "data");
  }
}

TEST(Frame, DigipeatersWithTheirRepeatedBits) {
  Frame f;
  f.dest = Call("N0BBB");
  f.src = Call("N0AAA");
  // All kMaxDigis slots are filled, and only the first three are marked repeated.
  f.ndigis = kMaxDigis;
  for (int i = 0; i < kMaxDigis; ++i) {
    f.digis[i] = Call(("DIGI-" + std::to_string(i + 1)).c_str());
    f.repeated[i] = i < 3;
  }
  f.type = FrameType::UI;
  f.info = "beacon";
  std::string bytes = EncodeFrame(f, 8);
  // The full address field, then control, PID and the six bytes of "beacon".
  ASSERT_EQ(bytes.size(), kMaxAddressField + 2 + 6);
  Frame back;
  ASSERT_TRUE(DecodeFrame(bytes, 8, &back));
  ASSERT_EQ(back.ndigis, kMaxDigis);
  for (int i = 0; i < kMaxDigis; ++i) {
    EXPECT_EQ(back.digis[i], f.digis[i]);
    EXPECT_EQ(back.repeated[i], i < 3);
  }
  // Delivered stays false while any digipeater is unrepeated, and turns true once all are.
  EXPECT_FALSE(back.Delivered());
  // Describe marks each repeated digipeater with "*"; the first 30 characters hold the first two
  // and the start of the third.
  EXPECT_EQ(Describe(back).substr(0, 30), "N0AAA>N0BBB,DIGI-1*,DIGI-2*,DI");
  for (int i = 0; i < kMaxDigis; ++i) back.repeated[i] = true;
  EXPECT_TRUE(back.Delivered());
}

TEST(Frame, CommandResponseAndOlderVersionBits) {
  Frame f;
  f.dest = Call("N0BBB");
  f.src = Call("N0AAA");
  f.type = FrameType::RR;
  f.command = false;
  std::string bytes = EncodeFrame(f, 8);
  Frame back;
  ASSERT_TRUE(DecodeFrame(bytes, 8, &back));
  EXPECT_FALSE(back.command);
  // Both C bits equal: the older version, read as a command.
  for (int both : {0x00, 0x80}) {
    std::string b = bytes;
    // Bytes 6 and 13 end the destination and source addresses. & 0x7F keeps their other bits, and
    // | sets or clears the top bit, the C bit, in both alike.
    b[6] = static_cast<char>((b[6] & 0x7F) | both);
    b[13] = static_cast<char>((b[13] & 0x7F) | both);
    ASSERT_TRUE(DecodeFrame(b, 8, &back));
    EXPECT_TRUE(back.legacy);
    EXPECT_TRUE(back.command);
  }
}

TEST(Frame, BrokenFramesAreRefusedWithAReason) {
  Frame ok;
  ok.dest = Call("N0BBB");
  ok.src = Call("N0AAA");
  ok.type = FrameType::I;
  // Each broken case below is this frame with one change, so a refusal comes from that change.
  const std::string good = EncodeFrame(ok, 8);  // 14 address bytes, control, PID
  std::string no_end = good;
  // Clearing bit 0, the extension bit, of the source's last byte makes the decoder read on past
  // the source as if digipeaters followed.
  no_end[13] = static_cast<char>(no_end[13] & ~1);  // the address field runs on
  std::string nine_digis = good.substr(0, 14);
  nine_digis[13] = static_cast<char>(nine_digis[13] & ~1);
  // Nine copies of the source call follow as digipeaters, with the extension bit only on the last,
  // then control and PID.
  for (int i = 0; i < 9; ++i) nine_digis += good.substr(7, 6) + Bytes({i == 8 ? 0x61 : 0x60});
  nine_digis += Bytes({0x00, 0xF0});
  std::string lower = good;
  // Address characters are shifted left one bit, so this puts a lower-case letter in the
  // destination's second place.
  lower[1] = static_cast<char>('a' << 1);
  std::string gap = good;
  gap[1] = static_cast<char>(' ' << 1);  // "N AAA"
  std::string ext_in_call = good;
  // Sets bit 0, the extension bit, in a byte inside the destination call.
  ext_in_call[2] = static_cast<char>(ext_in_call[2] | 1);
  std::string early_end = good;
  // The extension bit on the destination's last byte ends the address field with no source.
  early_end[6] = static_cast<char>(early_end[6] | 1);
  std::string empty_call = good;
  // The source call becomes six spaces.
  for (int i = 0; i < 6; ++i) empty_call[7 + i] = static_cast<char>(' ' << 1);
  struct Case {
    const char* name;
    std::string bytes;
    int modulo;
  } cases[] = {
      {"empty", "", 8},
      {"too short", good.substr(0, 10), 8},
      {"address field not ended", no_end, 8},
      {"nine digipeaters", nine_digis, 8},
      {"lower case", lower, 8},
      {"space inside a call", gap, 8},
      {"extension bit inside a call", ext_in_call, 8},
      {"ends after the destination", early_end, 8},
      {"empty call", empty_call, 8},
      {"no control field", good.substr(0, 14), 8},
      {"I frame without PID", good.substr(0, 15), 8},
      {"modulo 128 control cut short", good.substr(0, 15), 128},
      {"supervisory with bits set", good.substr(0, 14) + Bytes({0x31, 0x02}), 128},
      {"UI without PID", good.substr(0, 14) + Bytes({0x03}), 8},
      {"information too long", good + std::string(kMaxInfo + 1, 'x'), 8},
  };
  for (const Case& c : cases) {
    Frame f;
    std::string why;
    // Each refusal must also fill why with a reason.
    EXPECT_FALSE(DecodeFrame(c.bytes, c.modulo, &f, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  Frame f;
  // Exactly kMaxInfo bytes of information are accepted; the "too long" case above refuses one byte
  // more.
  EXPECT_TRUE(DecodeFrame(good + std::string(kMaxInfo, 'x'), 8, &f));
}

TEST(Kiss, EncodingEscapesAndCarriesThePort) {
  // The payload bytes 0xC0 and 0xDB each come out as a two-byte escape, and the frame is wrapped
  // in 0xC0 at both ends.
  EXPECT_EQ(KissData(0, Bytes({0x01, 0xC0, 0xDB, 0x02})),
            Bytes({0xC0, 0x00, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
  // The type byte is the port times 16 plus the command, so port 3 data is 0x30, port 12 data 0xC0
  // and port 1 TxDelay 0x11.
  EXPECT_EQ(KissData(3, "A"), Bytes({0xC0, 0x30, 'A', 0xC0}));
  // Port 12, data: the type byte itself is FEND and is escaped.
  EXPECT_EQ(KissData(12, ""), Bytes({0xC0, 0xDB, 0xDC, 0xC0}));
  struct Case {
    KissCommand cmd;
    int value;
    std::string want;
  } cases[] = {
      {KissCommand::TxDelay, 30, Bytes({0xC0, 0x01, 30, 0xC0})},
      {KissCommand::Persistence, 63, Bytes({0xC0, 0x02, 63, 0xC0})},
      {KissCommand::SlotTime, 10, Bytes({0xC0, 0x03, 10, 0xC0})},
      {KissCommand::TxTail, 2, Bytes({0xC0, 0x04, 2, 0xC0})},
      {KissCommand::FullDuplex, 1, Bytes({0xC0, 0x05, 1, 0xC0})},
      {KissCommand::Persistence, 0xC0, Bytes({0xC0, 0x02, 0xDB, 0xDC, 0xC0})},
  };
  // A parameter value equal to 0xC0 is escaped like data.
  for (const Case& c : cases) EXPECT_EQ(KissParam(0, c.cmd, static_cast<uint8_t>(c.value)), c.want);
  EXPECT_EQ(KissParam(1, KissCommand::TxDelay, 5), Bytes({0xC0, 0x11, 5, 0xC0}));
}

// Feeds bytes and collects (type, payload) of every frame handed out.
std::vector<std::pair<int, std::string>> Deframe(KissDeframer& d, const std::string& bytes) {
  std::vector<std::pair<int, std::string>> out;
  // Only a Push that returns true completes a frame; its type and payload are copied at that
  // moment.
  for (char c : bytes)
    if (d.Push(static_cast<uint8_t>(c))) out.emplace_back(d.type(), std::string(d.payload()));
  return out;
}

TEST(Kiss, DeframerTakesFramesByteAtATime) {
  KissDeframer d;
  const std::string payload = Bytes({0x00, 0xC0, 0xDB, 0xDC, 0xDD, 0xFF});
  std::string wire = Bytes({0x41, 0x42}) +                   // before the first FEND: skipped
                     KissData(0, payload) +                  //
                     Bytes({0xC0, 0xC0}) +                   // empty frames: nothing
                     KissData(5, "abc").substr(1) +          // shares the previous FEND
                     KissParam(0, KissCommand::TxDelay, 7);  //
  auto got = Deframe(d, wire);
  // The leading bytes and the empty frames give nothing, so three frames come out.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(0x00, payload));
  // 0x50 is port 5 with the data command.
  EXPECT_EQ(got[1], std::make_pair(0x50, std::string("abc")));
  EXPECT_EQ(got[2], std::make_pair(0x01, Bytes({7})));
  // frames counts only the frames handed out.
  EXPECT_EQ(d.frames, 3);
  // The port and command of the last frame.
  EXPECT_EQ(d.port(), 0);
  EXPECT_EQ(d.command(), KissCommand::TxDelay);
}

TEST(Kiss, DeframerDropsWhatItMustAndGoesOn) {
  // A deframer that keeps at most 8 bytes of payload.
  KissDeframer d(8);
  std::string wire = KissData(0, std::string(9, 'x')) +               // one byte over the limit
                     KissData(0, std::string(100000, 'y')) +          // far over: never grown
                     KissData(0, std::string(8, 'z')) +               // at the limit: kept
                     Bytes({0xC0, 0x00, 'a', 0xDB, 0xC0}) +           // FESC right before FEND
                     Bytes({0xC0, 0x00, 'b', 0xDB, 'q', 'c', 0xC0});  // bad escape: byte kept
  auto got = Deframe(d, wire);
  // Only the 8-byte frame and the frame with the bad escape come out.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, std::string(8, 'z'));
  EXPECT_EQ(got[1].second, "bqc");
  // The 9-byte frame and the 100000-byte frame each count once as too long.
  EXPECT_EQ(d.too_long, 2);
  // FESC directly before FEND aborts that frame, which is dropped.
  EXPECT_EQ(d.aborted, 1);
  // After FESC, 'q' is neither escape code; it is kept as it is and counted.
  EXPECT_EQ(d.bad_escapes, 1);
  // A new connection starts over: the half frame before it is forgotten.
  Deframe(d, Bytes({0xC0, 0x00, 'h', 'a', 'l'}));
  // Reset drops the half frame "hal". The 'f' after the reset comes before any FEND and is
  // skipped, so only "new" comes out.
  d.Reset();
  got = Deframe(d, Bytes({'f', 0xC0}) + KissData(0, "new"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, "new");
}

}  // namespace
}  // namespace vorn::ax25
