// The packet switch and the adapter driver: host-mode frames moved one byte
// per driver call, time-outs counted in receive polls, the flush after an
// error message (switch only), the busy wait, the drain and the two starts.
#include <map>
#include <string>
#include <vector>

#include "commands/reply.h"
#include "links/bpq.h"
#include "links/polling.h"
#include "links/stream_link.h"
#include "links/tnc.h"
#include "support/fake_tnc.h"
#include "support/fixture.h"

namespace vorn {
namespace {

// A driver that answers on a schedule: byte b comes with receive poll n
// (counted from 1 over the life of the object), or with every poll when
// `endless`.  Sends are recorded with the number of polls made before them.
class ScriptedStreams : public ByteStreams {
 public:
  bool Receive(uint8_t, uint8_t* byte, int wait_us) override {
    ++polls;
    waits[wait_us]++;
    if (endless) {
      *byte = 'x';
      return true;
    }
    auto it = at.find(polls);
    if (it == at.end()) return false;
    *byte = it->second;
    return true;
  }
  bool Send(uint8_t, uint8_t byte) override {
    sends.push_back({polls, byte});
    return true;
  }
  void SetEndpoint(uint8_t, const std::string&) override {}

  struct SendRec {
    long polls_before;
    uint8_t byte;
  };
  std::map<long, uint8_t> at;
  bool endless = false;
  long polls = 0;
  std::map<int, long> waits;  // polls by their wait bound
  std::vector<SendRec> sends;
};

// Interface A is a switch on vector 7Fh, interface B an adapter on vector
// 60h, each answered by its own fake firmware.
class SwitchLinkTest : public VornTest {
 protected:
  SwitchLinkTest() {
    IntfCount = 2;
    IntfRec& a = IntfTable[1];
    a.Name = "SWITCH";
    a.Kind = KindBPQ;
    a.MaxUsers = 4;
    IntfRec& b = IntfTable[2];
    b.Name = "CARD";
    b.Kind = KindDRSI;
    b.MaxUsers = 4;
    BpqVector = 0x7F;
    DrsiVector = 0x60;
    TNCOFF = false;
    ShownIntf = 1;
    CurIntf = 1;
    CurChan = 2;
    WelcomeText = "Welcome\r\n>";
    bpq.AttachStreams(fake.streams, 0x7F);
    drsi.AttachStreams(fake.streams, 0x60);
  }
  // Replaces the streams of the fake platform with a scripted driver.
  void UseScript() { Plat().streams = &script; }
  // What was written to the console without a line end so far.
  std::string Unfinished() {
    fake.screen.WriteLn();
    return Lines().back();
  }

  FakeTnc bpq{10};
  FakeTnc drsi{10};
  ScriptedStreams script;
  Text response;
};

// What the two members share, run on each.
struct Member {
  const char* name;
  int16_t intf;
  uint8_t vector;
  int16_t (*io)(int16_t, std::string_view, Text&);
  uint8_t (*in)();
  void (*out)(uint8_t);
  const char* timeout_line;
  const char* send_error;
  const char* echo_error;
  const char* code_error;
  const char* busy_line;
};

const Member kMembers[] = {
    {"switch", 1, 0x7F, tncioBPQ, BPQin, BPQout, "Error-timeout in BPQin loop.",
     "Error-in BPQout, AH=1 after send, AL=", "tncioBPQ error, echoed chan number ",
     "tncioBPQ error, icode>7: code=", "BPQ TNC Busy.. Polling interrupted to allow buffer to clear."},
    {"adapter", 2, 0x60, tncioDRSI, DRSIin, DRSIout, "Error-timeout in DRSIin loop.",
     "Error-in DRSIout, AH=1 after send, AL=", "tncioDRSI error, echoed chan number ",
     "tncioDRSI error, icode>7: code=", "DRSI TNC Busy.. Polling interrupted to allow buffer to clear."},
};

class SwitchMemberTest : public SwitchLinkTest, public ::testing::WithParamInterface<Member> {
 protected:
  SwitchMemberTest() { CurIntf = GetParam().intf; }
  FakeTnc& Tnc() { return GetParam().intf == 1 ? bpq : drsi; }
  int16_t Io(std::string_view data, int16_t kind = CmdKind) { return GetParam().io(kind, data, response); }
  int Count(const std::string& line) {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }
};

INSTANTIATE_TEST_SUITE_P(Members, SwitchMemberTest, ::testing::ValuesIn(kMembers),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(SwitchMemberTest, FramesGoOutByteByByteAndAnswersComeBack) {
  Tnc().Connect(2, "Q1XYZ", false);
  Tnc().UserSends(2, "/1,SMITH\r");
  EXPECT_EQ(Io("G"), 7);
  EXPECT_EQ(response.str(), "/1,SMITH\r");
  EXPECT_EQ(Io("C"), 1);
  EXPECT_EQ(response.str(), "Q1XYZ");
  EXPECT_EQ(Io("G"), 0);
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(Io("73 de VORN\r", InfoKind), 0);

  const std::vector<uint8_t>& sent = fake.streams.tx[GetParam().vector];
  const std::string first(sent.begin(), sent.begin() + 4);
  EXPECT_EQ(first, std::string("\x02\x01\x00G", 4));  // channel, kind, length - 1, data
  EXPECT_EQ(Tnc().packets[2], (std::vector<std::string>{"73 de VORN\r"}));
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(fake.streams.rx[GetParam().vector].empty());  // every answer read to its end

  // Nothing goes out for an empty text: a length byte of FFh would make the
  // driver take the next frame as data.
  const std::size_t before = sent.size();
  EXPECT_EQ(Io(""), 8);
  EXPECT_EQ(sent.size(), before);
}

TEST_P(SwitchMemberTest, SilentDriverGivesOneTimeOutLinePerByteAfterItsPolls) {
  Tnc().dead = true;
  const long per_byte = GetParam().intf == 1 ? 2000 : 250;  // BpqRetry, PcpaRetry
  EXPECT_EQ(Io("G"), 0);  // the code read after a time-out is the 00h left in AL
  EXPECT_EQ(fake.streams.receive_polls, 2 * per_byte);
  EXPECT_EQ(Lines(), (std::vector<std::string>{GetParam().timeout_line,
                                               std::string(GetParam().echo_error) + "0 <> CONCH=2",
                                               GetParam().timeout_line}));
}

TEST_P(SwitchMemberTest, AByteOnTheLastPollIsNoTimeOut) {
  UseScript();
  BpqRetry = 30;
  PcpaRetry = 30;
  script.at[30] = 'A';
  EXPECT_EQ(GetParam().in(), 'A');
  EXPECT_TRUE(Lines().empty());
  script.at[61] = 'B';  // one poll too late
  EXPECT_EQ(GetParam().in(), 0);
  EXPECT_EQ(script.polls, 60);
  EXPECT_EQ(Lines(), (std::vector<std::string>{GetParam().timeout_line}));
  EXPECT_EQ(script.waits, (std::map<int, long>{{StreamPollWaitUs, 60}}));
}

TEST_P(SwitchMemberTest, RefusedSendIsReportedAndTheTransactionGoesOn) {
  fake.streams.refuse[GetParam().vector] = true;
  GetParam().out('G');
  EXPECT_EQ(Lines(), (std::vector<std::string>{std::string(GetParam().send_error) + "G"}));

  // A driver that is not there: every byte refused, every read timed out.
  ClearLines();
  EXPECT_EQ(Io("G"), 0);
  EXPECT_EQ(Count(std::string(GetParam().send_error) + "G"), 1);
  EXPECT_EQ(Count(GetParam().timeout_line), 2);
}

TEST_P(SwitchMemberTest, WrongEchoAndCodesAboveSevenAreShownAndPassedOn) {
  Tnc().raw_answers.push_back(FakeTnc::Answer(3, 1, "FROM THREE"));
  EXPECT_EQ(Io("C"), 1);  // no recovery: the answer is taken as it is
  EXPECT_EQ(response.str(), "FROM THREE");
  EXPECT_EQ(Lines(), (std::vector<std::string>{std::string(GetParam().echo_error) + "3 <> CONCH=2"}));

  // Codes above 7 end the reading; what follows stays in the driver.
  for (int code : {9, 12}) {
    SCOPED_TRACE(code);
    ClearLines();
    fake.reset.changes.clear();
    Tnc().raw_answers.push_back(FakeTnc::Answer(2, static_cast<uint8_t>(code), "?"));
    EXPECT_EQ(TncExchange(CmdKind, "G"), code);
    EXPECT_EQ(Lines().front(), GetParam().code_error + std::to_string(code));
    EXPECT_TRUE(HasLine("Error:  Illegal rc from TNC.  Was " + std::to_string(code)));
    // The standard exchange resets the TNC for 11 and more only.
    EXPECT_EQ(fake.reset.changes.size(), code >= 11 ? 2u : 0u);
    EXPECT_EQ(fake.streams.rx[GetParam().vector].size(), 2u);  // "?" and its NUL
    fake.streams.rx[GetParam().vector].clear();
  }
}

TEST_P(SwitchMemberTest, LongAnswersKeep255Characters) {
  // A block whose length byte is FFh: 256 bytes read, the last dropped.
  Tnc().raw_answers.push_back(FakeTnc::Answer(2, 7, std::string(255, 'v') + "w"));
  EXPECT_EQ(Io("G"), 7);
  EXPECT_EQ(response.str(), std::string(255, 'v'));
  // A text of 300 characters: read to its NUL, 255 kept.
  Tnc().raw_answers.push_back(FakeTnc::Answer(2, 1, std::string(300, 't')));
  EXPECT_EQ(Io("C"), 1);
  EXPECT_EQ(response.size(), 255u);
  EXPECT_TRUE(fake.streams.rx[GetParam().vector].empty());
  EXPECT_TRUE(Lines().empty());
  // Neither member cuts to 200 as the serial link does.
}

TEST_P(SwitchMemberTest, BusyDriverIsWaitedForThenAskedAgain) {
  fake.clock.Set(1990, 3, 15, 12, 10, 0);
  LastBackupSec = 0;
  Tnc().busy = 2;
  Tnc().Connect(2, "Q1XYZ", false);
  Tnc().UserSends(2, "HELLO");
  EXPECT_EQ(Io("G"), 7);
  EXPECT_EQ(response.str(), "HELLO");
  EXPECT_EQ(Count(GetParam().busy_line), 2);
  EXPECT_EQ(Count("   If condition persists, improve RF paths, or"), 2);
  EXPECT_EQ(fake.clock.delays, (std::vector<int>{3000, 3000}));  // no flush for a busy answer
  EXPECT_EQ(Tnc().CountCommand("G"), 3);
  EXPECT_EQ(fake.process.break_changes, (std::vector<bool>{true, false}));
}

TEST_P(SwitchMemberTest, BusyWaitEndsWhenTheProgramStops) {
  Tnc().busy = 1000000;
  int bytes = 0;
  Tnc().spy = [&](uint8_t) {
    if (++bytes > 40) fake.process.stop = true;
  };
  EXPECT_EQ(Io("G"), 2);
  EXPECT_EQ(response.str(), "TNC BUSY");
}

TEST_P(SwitchMemberTest, EndlessDriverDoesNotHoldTheProgram) {
  UseScript();
  script.endless = true;  // every poll brings an "x"
  GetParam().intf == 1 ? BpqDrain() : DrsiDrain();
  EXPECT_EQ(script.polls, StreamMaxDrainBytes);
  // Echo and code are "x" (120, above 7): nothing more is read.
  EXPECT_EQ(Io("G"), 'x');
  // A text that never ends: the reading stops, 255 characters kept.
  ScriptedStreams endless_text;
  Plat().streams = &endless_text;
  endless_text.at[1] = 2;  // echo
  endless_text.at[2] = 1;  // code 1, then "x" for ever
  for (long n = 3; n < 3 + StreamMaxTextBytes + 10; ++n) endless_text.at[n] = 'x';
  EXPECT_EQ(Io("C"), 1);
  EXPECT_EQ(response.str(), std::string(255, 'x'));
  EXPECT_EQ(endless_text.polls, 2 + StreamMaxTextBytes);
}

TEST_F(SwitchLinkTest, ErrorMessageIsFollowedByAFlushOnTheSwitchOnly) {
  // The switch: half a second, the console line, one more byte read and shown.
  bpq.raw_answers.push_back(FakeTnc::Answer(2, 2, "INVALID COMMAND") + "!");
  EXPECT_EQ(tncioBPQ(CmdKind, "G", response), 2);
  EXPECT_EQ(response.str(), "INVALID COMMAND");
  EXPECT_EQ(fake.clock.delays, (std::vector<int>{500}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"BPQflush: Try to get extra char"}));
  EXPECT_EQ(Unfinished(), "!");
  EXPECT_TRUE(fake.streams.rx[0x7F].empty());

  // Nothing extra comes: the flush times out like any read.
  ClearLines();
  bpq.raw_answers.push_back(FakeTnc::Answer(2, 2, "INVALID COMMAND"));
  EXPECT_EQ(tncioBPQ(CmdKind, "G", response), 2);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"BPQflush: Try to get extra char", "Error-timeout in BPQin loop."}));

  // The adapter returns the message at once.
  ClearLines();
  fake.clock.delays.clear();
  CurIntf = 2;
  drsi.raw_answers.push_back(FakeTnc::Answer(2, 2, "INVALID COMMAND") + "!");
  EXPECT_EQ(tncioDRSI(CmdKind, "G", response), 2);
  EXPECT_EQ(response.str(), "INVALID COMMAND");
  EXPECT_TRUE(fake.clock.delays.empty());
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(fake.streams.rx[0x60].size(), 1u);  // the extra byte stays unread
}

TEST_F(SwitchLinkTest, DrainEndsAfter5000EmptyPollsAndShowsWhatCame) {
  UseScript();
  BpqDrain();
  EXPECT_EQ(script.polls, 5000);
  EXPECT_EQ(script.waits, (std::map<int, long>{{StreamDrainWaitUs, 5000}}));
  EXPECT_TRUE(Lines().empty());

  // A byte restarts the count: the poll that brought it is the first.
  script.polls = 0;
  script.at = {{10, 'O'}, {20, 'K'}};
  DrsiDrain();
  EXPECT_EQ(script.polls, 20 + 4999);
  EXPECT_EQ(Unfinished(), "OK");
}

TEST_F(SwitchLinkTest, StartsDrainAndSendTheHostModeStringInTheirOrder) {
  UseScript();
  const std::string host_mode(HostModeString.view());
  auto sent = [&] {
    std::string s;
    for (const auto& r : script.sends) s.push_back(static_cast<char>(r.byte));
    return s;
  };
  // The switch: drain, string, drain.
  BpqStart();
  EXPECT_EQ(sent(), host_mode);
  EXPECT_EQ(script.sends.front().polls_before, 5000);
  EXPECT_EQ(script.polls, 10000);

  // The adapter: string first, then one drain.
  script = ScriptedStreams{};
  DrsiStart();
  EXPECT_EQ(sent(), host_mode);
  EXPECT_EQ(script.sends.front().polls_before, 0);
  EXPECT_EQ(script.polls, 5000);

  // A recovery of either is a drain, the string and a drain: the switch's
  // start, or the adapter's drain and start.
  for (int16_t intf : {1, 2}) {
    SCOPED_TRACE(intf);
    script = ScriptedStreams{};
    CurIntf = intf;
    tncrecover("test");
    EXPECT_EQ(sent(), host_mode);
    EXPECT_EQ(script.sends.front().polls_before, 5000);
    EXPECT_EQ(script.polls, 10000);
  }
}

TEST_F(SwitchLinkTest, AdapterInTerminalModeIsBroughtIntoHostMode) {
  drsi.host_mode = false;
  CurIntf = 2;
  DrsiStart();
  EXPECT_TRUE(drsi.host_mode);
  EXPECT_EQ(tncioDRSI(CmdKind, "I", response), 1);
  EXPECT_EQ(response.str(), drsi.callsign);

  // A switch already in host mode takes the string as a frame on channel 1
  // and answers it; the drain shows the answer.
  ClearLines();
  BpqStart();
  EXPECT_EQ(Unfinished(), FakeTnc::Answer(1, 2, "INVALID COMMAND"));
  EXPECT_EQ(bpq.frames.size(), 1u);
}

TEST_F(SwitchLinkTest, OnlyTheSwitchIsGreetedAfterAConnect) {
  struct Case {
    int16_t intf;
    int16_t chan;
    const char* status;
    bool greeted;
  };
  const Case cases[] = {
      {1, 1, "(1) CONNECTED to Q1XYZ", true},
      {1, 10, "(10) CONNECTED to Q1XYZ", true},  // a two-digit channel number
      {1, 1, "(1) connected to Q1XYZ", false},
      {1, 1, "(1) DISCONNECTED fm Q1XYZ", false},
      {1, 10, "(10) DISCONNECTED fm Q1XYZ", false},
      {1, 1, "(1) CONNECTE", false},
      {2, 1, "(1) CONNECTED to Q1XYZ", false},  // the adapter greets by itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeTnc& t = c.intf == 1 ? bpq : drsi;
    t.Connect(c.chan, "Q1XYZ", false);
    t.packets.clear();
    CurIntf = c.intf;
    CurChan = c.chan;
    Text status = c.status;
    HandleTncResponse(3, status);
    if (c.greeted) {
      EXPECT_EQ(t.packets[c.chan], (std::vector<std::string>{WelcomeText.str()}));
    } else {
      EXPECT_TRUE(t.packets[c.chan].empty());
    }
  }
}

}  // namespace
}  // namespace vorn
