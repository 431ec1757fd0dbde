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
  EXPECT_EQ(Packets().size(), 2u);  // the full packet, then the 12 characters left
  EXPECT_TRUE(ReplyText.empty());
}

}  // namespace
}  // namespace vorn
