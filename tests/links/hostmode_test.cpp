// The host-mode frame codec: requests and responses at byte level, and the
// byte-at-a-time decoders.
#include "links/hostmode.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(HostModeFrames, RequestsAndResponsesAtByteLevel) {
  // Request frames are laid out as channel, kind, data length minus one, then the data; here "G"
  // gives a length byte of 0.
  EXPECT_EQ(EncodeRequest(3, KindCommand, "G"), Bytes({3, 1, 0, 'G'}));
  EXPECT_EQ(EncodeRequest(0, KindInfo, "AB"), Bytes({0, 0, 1, 'A', 'B'}));
  // Data longer than 256 bytes is cut to 256, so 300 bytes give 3 header bytes plus 256, and the
  // length byte for 256 is FFh.
  EXPECT_EQ(EncodeRequest(1, KindInfo, std::string(300, 'x')).size(), 3u + 256u);
  EXPECT_EQ(EncodeRequest(1, KindInfo, std::string(256, 'x'))[2], '\xFF');

  // A response without a body is only channel and code; text codes end in a NUL, and data codes
  // carry a length-minus-one byte.
  EXPECT_EQ(EncodeResponse(2, RcNothing), Bytes({2, 0}));
  EXPECT_EQ(EncodeResponse(2, RcError, "NO"), Bytes({2, 2, 'N', 'O', 0}));
  EXPECT_EQ(EncodeResponse(2, RcUserData, "HI"), Bytes({2, 7, 1, 'H', 'I'}));
  // Even an empty data block sends one byte, a space, behind a length byte of 0.
  EXPECT_EQ(EncodeResponse(2, RcUserData, ""), Bytes({2, 7, 0, ' '}));
}

TEST(HostModeFrames, TheResponseDecoderReadsEveryKindOfFrame) {
  const struct {
    const char* name;
    std::string bytes;
    int channel, code;
    std::string body;
  } cases[] = {
      {"nothing", Bytes({4, 0}), 4, 0, ""},
      {"text", Bytes({0, 1, 'O', 'K', 0}), 0, 1, "OK"},
      {"link status", EncodeResponse(1, RcLinkStatus, "(1) CONNECTED to X"), 1, 3, "(1) CONNECTED to X"},
      {"block", EncodeResponse(9, RcUserData, "line\r"), 9, 7, "line\r"},
      {"block of 256", EncodeResponse(9, RcMonitorData, std::string(256, 'z')), 9, 6, std::string(256, 'z')},
      {"code above 7 reads as a block", Bytes({1, 12, 2, 'a', 'b', 'c'}), 1, 12, "abc"},
  };
  for (const auto& c : cases) {
    ResponseDecoder d;
    int done_at = -1;
    // done_at must land on the last byte, so Feed reports a frame only once, when it is complete.
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      if (d.Feed(static_cast<uint8_t>(c.bytes[i]))) done_at = static_cast<int>(i);
    EXPECT_EQ(done_at, static_cast<int>(c.bytes.size()) - 1) << c.name;
    EXPECT_EQ(d.channel(), c.channel) << c.name;
    EXPECT_EQ(d.code(), c.code) << c.name;
    EXPECT_EQ(d.body(), c.body) << c.name;
  }

  // A frame under way tells where it stands; the next byte after a whole
  // frame starts the next one.
  ResponseDecoder d;
  d.Feed(2);
  EXPECT_EQ(d.stage(), ResponseDecoder::Stage::Code);
  // Code 7 with length byte 3 leaves four body bytes to read, one more than the length byte.
  d.Feed(7);
  d.Feed(3);
  EXPECT_EQ(d.block_left(), 4);
  for (char c : std::string("abcd")) d.Feed(static_cast<uint8_t>(c));
  EXPECT_EQ(d.stage(), ResponseDecoder::Stage::Done);
  // The byte after a finished frame is taken as the next frame's channel: Feed returns false and
  // the old body is gone.
  EXPECT_FALSE(d.Feed(5));
  EXPECT_EQ(d.channel(), 5);
  EXPECT_TRUE(d.body().empty());
}

TEST(HostModeFrames, TheRequestDecoderReadsFramesInARow) {
  RequestDecoder d;
  const std::string stream = EncodeRequest(1, KindCommand, "G") + EncodeRequest(2, KindInfo, "hello");
  std::vector<std::string> got;
  for (char c : stream)
    if (d.Feed(static_cast<uint8_t>(c)))
      got.push_back(std::to_string(d.channel) + "/" + std::to_string(d.kind) + "/" + d.data);
  EXPECT_EQ(got, (std::vector<std::string>{"1/1/G", "2/0/hello"}));
  // A lone channel byte leaves the decoder at stage 1; Reset drops that partial frame.
  d.Feed(3);
  EXPECT_EQ(d.stage(), 1);
  d.Reset();
  EXPECT_EQ(d.stage(), 0);
}

}  // namespace
}  // namespace vorn
