// Replies: queued per channel, sent in packets of PacketLength, the prompt.
#include "commands/reply.h"

#include <string>

#include "support/tnc_fixture.h"

namespace vorn {
namespace {

class ReplyQueueTest : public TncTest {
 protected:
  ReplyQueueTest() {
    tnc.Connect(2, "Q1XYZ");
    CurChan = 2;
  }
  const std::vector<std::string>& Packets() { return tnc.packets[2]; }
};

struct PacketCase {
  const char* name;
  std::size_t buffered;  // characters already in ReplyText
  std::size_t text;      // length of the text given to Reply
  std::size_t packets;   // packets sent at once
  std::size_t left;      // characters left in ReplyText
};

TEST_F(ReplyQueueTest, PacketBoundaries) {
  const PacketCase cases[] = {
      {"fills exactly one packet", 100, 27, 1, 0}, {"one short of a packet", 99, 27, 0, 127},
      {"long text, empty buffer", 0, 255, 1, 127}, {"empty text buffers a lone CR", 0, 0, 0, 1},
      {"two packets' worth", 120, 200, 2, 65},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    tnc.packets.clear();
    ReplyText = std::string(c.buffered, 'b');
    Reply(std::string(c.text, 't'));
    ASSERT_EQ(Packets().size(), c.packets);
    for (const std::string& p : Packets()) EXPECT_EQ(p.size(), 128u);
    EXPECT_EQ(ReplyText.size(), c.left);
    ReplyText.clear();
  }
}

TEST_F(ReplyQueueTest, TextOf255CharactersGoesWithoutItsCR) {
  std::string text(255, 'x');
  text[254] = 'z';
  Reply(text);
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(ReplyText.str(), std::string(126, 'x') + "z");  // no CR behind it

  ReplyText.clear();
  Reply("");
  EXPECT_EQ(ReplyText.str(), "\r");
}

TEST_F(ReplyQueueTest, StreamArrivesWholeInFullPacketsAndFlushEndsWithPrompt) {
  std::string expected;
  for (int i = 0; i < 7; ++i) {
    std::string line = "LINE " + std::to_string(i) + std::string(40 + 13 * i, '.');
    Reply(line);
    expected += line + "\r";
  }
  PromptPending = true;
  FlushReply();
  expected += "\r>";
  EXPECT_EQ(tnc.info[2], expected);
  for (std::size_t i = 0; i + 1 < Packets().size(); ++i) EXPECT_EQ(Packets()[i].size(), 128u);
  EXPECT_LE(Packets().back().size(), 129u);
  EXPECT_TRUE(ReplyText.empty());
  EXPECT_FALSE(PromptPending);
}

TEST_F(ReplyQueueTest, FlushSendsPromptAloneOrNothing) {
  FlushReply();
  EXPECT_TRUE(Packets().empty());
  PromptPending = true;
  FlushReply();
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0], "\r>");
}

TEST_F(ReplyQueueTest, ReplyNowSendsAtOnce) {
  ReplyNow("HELLO");
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0], "HELLO\r");
  EXPECT_TRUE(ReplyText.empty());
}

TEST_F(ReplyQueueTest, ConsoleRepliesAreLogLines) {
  CurChan = -1;
  Reply("AT THE CONSOLE");
  FlushReply();
  EXPECT_TRUE(HasLine("AT THE CONSOLE"));
  EXPECT_TRUE(tnc.frames.empty());
}

TEST_F(ReplyQueueTest, FailedPacketIsDroppedNotResent) {
  tnc.Disconnect(2);  // the TNC refuses text for a free channel
  ReplyText = std::string(100, 'a');
  Reply(std::string(40, 'b'));
  EXPECT_TRUE(HasLine("TNC Error: CHANNEL NOT CONNECTED"));
  FlushReply();
  // The full packet; the 12 characters left belong to a station that is
  // gone and are dropped with the rest of the reply.
  EXPECT_EQ(Packets().size(), 1u);
  EXPECT_TRUE(ReplyText.empty());
}

// A station that hangs up during a long reply: the first refused packet is
// logged as every TNC error is, and the rest of the reply goes nowhere: no
// further exchange, line or signal, and the long loops are told to stop.
// The next reply (a new station on the channel) is sent again.
TEST_F(ReplyQueueTest, RestOfTheReplyToAStationThatIsGoneIsDropped) {
  Reply(std::string(200, 'a'));  // one packet sent while the station is there
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_FALSE(ReplyCutShort());
  tnc.Disconnect(2);
  const std::size_t frames = tnc.frames.size();
  for (int i = 0; i < 400; ++i) Reply("ENTRY LINE " + std::to_string(i) + std::string(50, '.'));
  EXPECT_TRUE(ReplyCutShort());
  PromptPending = true;
  FlushReply();
  EXPECT_EQ(tnc.frames.size(), frames + 1);  // the one refused packet
  int errors = 0;
  for (const std::string& l : Lines()) errors += l == "TNC Error: CHANNEL NOT CONNECTED";
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(fake.speaker.tones.size(), 5u);  // one trill
  EXPECT_TRUE(ReplyText.empty());
  EXPECT_FALSE(PromptPending);

  // Gone only for the reply it happened in.
  EXPECT_FALSE(ReplyCutShort());
  tnc.Connect(2, "Q2ABC");
  ReplyNow("HELLO");
  EXPECT_EQ(Packets().back(), "HELLO\r");
}

// Another channel's reply is not touched by a gone station.
TEST_F(ReplyQueueTest, GoneStationLeavesOtherChannelsAlone) {
  tnc.Connect(3, "Q3DEF");
  tnc.Disconnect(2);
  Reply(std::string(300, 'a'));
  CurChan = 3;
  EXPECT_FALSE(ReplyCutShort());
  ReplyNow("FOR THREE");
  EXPECT_EQ(tnc.info[3], "FOR THREE\r");
  CurChan = 2;
  EXPECT_TRUE(ReplyCutShort());
  FlushReply();
}

// Text for a station holds no control character but the line ends, however
// it got into the reply (an entry stored long ago, a label, a file).
TEST_F(ReplyQueueTest, ControlCharactersAreNotRelayed) {
  std::string text = "A\x1b[2J\x07";
  text += "B\tC\x7f";
  text += '\0';
  text += "D\rE\nF";
  ReplyNow(text);
  EXPECT_EQ(tnc.info[2], "A[2JBCD\rE\nF\r");
  CurChan = -1;  // the console shows what it is given
  Reply("X\x1bY");
  EXPECT_TRUE(HasLine("X\x1bY"));
}

TEST_F(ReplyQueueTest, StopRequestCutsLongRepliesShort) {
  EXPECT_FALSE(ReplyCutShort());
  fake.process.stop = true;
  EXPECT_TRUE(ReplyCutShort());
  CurChan = -1;
  EXPECT_TRUE(ReplyCutShort());
}

}  // namespace
}  // namespace vorn
