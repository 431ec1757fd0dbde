// The in-process TNC: host-mode transactions by direct call, stations from
// a radio side.
#include "links/inproc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "links/hostmode.h"

namespace vorn {
namespace {

// Radio appends each channel's outgoing bytes to one string in arrival order and counts drops per
// channel, so the greeting and later info can be checked as a single run of text.
struct Radio : RadioSide {
  void ToStation(int channel, std::string_view data) override { sent[channel] += data; }
  void DropStation(int channel) override { dropped[channel]++; }
  std::map<int, std::string> sent;
  std::map<int, int> dropped;
};

TEST(InprocTncTest, AStationIsPolledGreetedServedAndDropped) {
  InprocTnc tnc(4, "Q0SRV");
  Radio radio;
  tnc.SetRadio(&radio);
  Text r;
  // The U1 command stores the text every station gets on connect, and it answers with nothing.
  EXPECT_EQ(tnc.Transact(0, KindCommand, "U1 WELCOME", r), RcNothing);
  EXPECT_EQ(tnc.Transact(0, KindCommand, "I", r), RcMessage);
  EXPECT_EQ(r.str(), "Q0SRV");

  const int ch = tnc.firmware().Connect("Q1ABC");
  ASSERT_EQ(ch, 1);
  EXPECT_EQ(radio.sent[1], "WELCOME");
  // The first G poll after the connect reports the link status.
  EXPECT_EQ(tnc.Transact(1, KindCommand, "G", r), RcLinkStatus);
  EXPECT_EQ(r.str(), "(1) CONNECTED to Q1ABC");
  // The status is reported only once, so a second poll with nothing new gives RcNothing.
  EXPECT_EQ(tnc.Transact(1, KindCommand, "G", r), RcNothing);

  tnc.firmware().StationData(1, "/1,SMITH\r");
  EXPECT_EQ(tnc.Transact(1, KindCommand, "G", r), RcUserData);
  EXPECT_EQ(r.str(), "/1,SMITH\r");
  EXPECT_EQ(tnc.Transact(1, KindInfo, "found\r>", r), RcNothing);
  EXPECT_EQ(radio.sent[1], "WELCOMEfound\r>");

  // D ends the radio link at once, and the next poll reports the disconnect.
  EXPECT_EQ(tnc.Transact(1, KindCommand, "D", r), RcNothing);
  EXPECT_EQ(radio.dropped[1], 1);
  EXPECT_EQ(tnc.Transact(1, KindCommand, "G", r), RcLinkStatus);
  EXPECT_EQ(r.str(), "(1) DISCONNECTED fm Q1ABC");

  EXPECT_EQ(tnc.Transact(2, KindInfo, "nobody", r), RcError);
  EXPECT_EQ(r.str(), "CHANNEL NOT CONNECTED");
  // An empty info on an unconnected channel gives RcNothingSent, not the error above.
  EXPECT_EQ(tnc.Transact(2, KindInfo, "", r), RcNothingSent);
}

}  // namespace
}  // namespace vorn
