// DED host mode over a serial port: the frame exchange, the transport's
// result mapping, the busy wait, host-mode entry and resynchronisation.
#include "links/ded.h"

#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "links/polling.h"
#include "links/recovery.h"
#include "links/tnc.h"
#include "support/tnc_fixture.h"

namespace vorn {
namespace {

class DedFrameTest : public VornTest {
 protected:
  // Bytes the TNC has sent, waiting to be read on port 1.
  void Arrive(const std::string& bytes) {
    for (char c : bytes) fake.serial.rx[0].push_back(static_cast<uint8_t>(c));
  }
  uint16_t Exchange(std::string_view data) {
    return SerialFrameExchange(1, 50, 2, CmdKind, data, response, chan, code);
  }
  Text response;
  int16_t chan = 0;
  int16_t code = 0;
};

TEST_F(DedFrameTest, RequestFrameLayout) {
  Arrive(std::string("\x02\x00", 2));
  EXPECT_EQ(Exchange("L"), 0);
  EXPECT_EQ(fake.serial.tx[0], (std::vector<uint8_t>{2, 1, 0, 'L'}));
  EXPECT_EQ(chan, 2);
  EXPECT_EQ(code, 0);

  fake.serial.tx[0].clear();
  EXPECT_EQ(Exchange(""), ExchangeNothingSent);
  EXPECT_TRUE(fake.serial.tx[0].empty());
}

TEST_F(DedFrameTest, ResponseFramesAndTheirStatusWords) {
  std::string block256(256, 'd');
  block256.back() = 'Z';
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t status;
    int16_t code;
    std::string response;
  };
  const Case cases[] = {
      {"text", std::string("\x02\x01VORN-1\0", 9), 0, 1, "VORN-1"},
      {"data", std::string("\x02\x07\x04HELLO", 8), 0, 7, "HELLO"},
      {"block of 256", std::string("\x02\x07\xFF", 3) + block256, ExchangeCut | 'Z', 7,
       std::string(255, 'd')},
      {"nothing at all", "", ExchangeTimeout, -1, ""},
      {"channel only", "\x02", ExchangeTimeout, -1, ""},
      {"text cut off",
       std::string("\x02\x01"
                   "ABC",
                   5),
       ExchangeTimeout + 3, 1, "ABC"},
      {"block without length", std::string("\x02\x07", 2), ExchangeTimeout, 7, ""},
      {"block short by 2", std::string("\x02\x07\x04HEL", 6), ExchangeTimeout + 3, 7, "HEL"},
      {"256th byte missing", std::string("\x02\x07\xFF", 3) + std::string(255, 'd'), ExchangeTimeout + 0xFF,
       7, std::string(255, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.serial.rx[0].clear();
    Arrive(c.bytes);
    EXPECT_EQ(Exchange("G"), c.status);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(response.str(), c.response);
  }
}

TEST_F(DedFrameTest, EachByteGetsTheWholeBudget) {
  fake.serial.status_calls = 0;
  EXPECT_EQ(Exchange("G"), ExchangeTimeout);
  EXPECT_EQ(fake.serial.status_calls, 50);

  // The raw exchange: one budget for the whole answer.
  fake.serial.status_calls = 0;
  Arrive("OK");
  Text r;
  EXPECT_FALSE(SerialRawExchange(1, 3, "X", r, '\0'));
  EXPECT_EQ(r.str(), "OK");
  EXPECT_EQ(fake.serial.status_calls, 5);  // two bytes, then three empty cycles
  Arrive(std::string("AB\0C", 4));
  EXPECT_TRUE(SerialRawExchange(1, 1, "X", r, '\0'));
  EXPECT_EQ(r.str(), "AB");
}

TEST_F(DedFrameTest, EndlessTextIsCutOff) {
  Arrive("\x02\x01");
  Arrive(std::string(5000, 'g'));
  uint16_t status = Exchange("G");
  EXPECT_TRUE(status & ExchangeTimeout);
  EXPECT_EQ(response.size(), 255u);
}

class DedTransportTest : public TncTest {
 protected:
  DedTransportTest() {
    tnc.Connect(2, "Q1XYZ", false);
    CurChan = 2;
  }
  int16_t Io(std::string_view data) { return TNCIOMB(CmdKind, data, response); }
  Text response;
};

TEST_F(DedTransportTest, FailuresMapToResultsAfterARecovery) {
  struct Case {
    const char* name;
    std::string answer;  // empty: no answer at all
    int16_t result;
    std::string reason;
  };
  const Case cases[] = {
      {"time-out", "", 15, "TNC recover: TNCIOMB:  Timeout waiting for TNC."},
      {"wrong channel", FakeTnc::Answer(3, 0), 9,
       "TNC recover: TNCIOMB Error: Unexpected channel returned.  Was 3"},
      {"bad code", FakeTnc::Answer(2, 200, "x"), 10,
       "TNC recover: TNCIOMB Error: Invalid TNC code returned. Was 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    if (c.answer.empty()) {
      tnc.silent = 1;
    } else {
      tnc.raw_answers.push_back(c.answer);
    }
    EXPECT_EQ(Io("G"), c.result);
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().front(), c.reason);
    // The TNC answers the fifth probe: resynchronised without the host-mode string.
    EXPECT_EQ(Lines().back().rfind("TNC recover: TNC responds with ", 0), 0u);
    EXPECT_FALSE(HasLine("TNC recover: Sending JHOST1 command."));
    // And it serves again.
    EXPECT_EQ(Io("C"), 1);
    EXPECT_EQ(response.str(), "Q1XYZ");
  }
  EXPECT_EQ(Io(""), 8);
}

TEST_F(DedTransportTest, LongUserPacketIsCutTo200) {
  tnc.UserSends(2, std::string(230, 'u'));
  EXPECT_EQ(Io("G"), 7);
  EXPECT_EQ(response.str(), std::string(200, 'u'));
  EXPECT_TRUE(HasLine("Note:  User on channel 2 sent packet > 200 chars.  Truncated."));

  // A block of 256 bytes is read whole, the last byte dropped, then cut.
  tnc.raw_answers.push_back(FakeTnc::Answer(2, 7, std::string(256, 'v')));
  EXPECT_EQ(Io("G"), 7);
  EXPECT_EQ(response.size(), 200u);
}

TEST_F(DedTransportTest, BusyTncIsWaitedForThenAskedAgain) {
  fake.clock.Set(1990, 3, 15, 12, 10, 0);
  LastBackupSec = 0;
  tnc.busy = 3;
  tnc.UserSends(2, "HELLO");
  EXPECT_EQ(Io("G"), 7);
  EXPECT_EQ(response.str(), "HELLO");
  int busy_lines = 0;
  for (const std::string& l : Lines())
    busy_lines += l == "TNC Busy.. Polling interrupted to allow buffer to clear.";
  EXPECT_EQ(busy_lines, 3);
  EXPECT_TRUE(HasLine("   have users avoid GETting long files and long LIST commands."));
  EXPECT_EQ(fake.clock.delays, (std::vector<int>{3000, 3000, 3000}));
  // Break checking goes on once, at the first busy answer, and off at the end.
  EXPECT_EQ(fake.process.break_changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(tnc.CountCommand("G"), 4);
}

TEST_F(DedTransportTest, BusyWaitEndsWhenTheProgramStops) {
  tnc.busy = 1000000;
  int frames = 0;
  tnc.spy = [&](uint8_t) {
    if (++frames > 40) fake.process.stop = true;
  };
  EXPECT_EQ(Io("G"), 2);
  EXPECT_TRUE(HasLine("TNC Busy.. Polling interrupted to allow buffer to clear."));
}

TEST_F(DedTransportTest, BusyWaitBacksUpOnlyWhenTheLastBackupIsOld) {
  // The backup check runs at the first busy answer only; the hour turning
  // restarts the measure.
  fake.clock.Set(1990, 3, 15, 12, 0, 20);
  LastBackupSec = 3000;
  bool first = true;
  BusyWait("TNC Busy.. Polling interrupted to allow buffer to clear.", first);
  EXPECT_FALSE(first);
  EXPECT_EQ(LastBackupSec, 20);
}

class DedStartTest : public TncTest {
 protected:
  DedStartTest() {
    tnc.host_mode = false;  // a TNC just switched on
    fake.clock.Set(1990, 3, 15, 12, 5, 0);
  }
};

TEST_F(DedStartTest, EntersHostModeAndProvesIt) {
  DedStart();
  EXPECT_TRUE(tnc.host_mode);
  EXPECT_NE(tnc.terminal_input.find("\x1bJHOST1\r"), std::string::npos);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"TNC synchronized;   Host mode established."}));
  EXPECT_EQ(tnc.u_text, "VORN/Data: Initialization at 1205");
  EXPECT_EQ(fake.process.break_changes.front(), true);
  EXPECT_FALSE(fake.process.break_check);
}

TEST_F(DedStartTest, WrongEchoRecoversAndTriesAgain) {
  tnc.host_mode = true;
  tnc.raw_answers.push_back(FakeTnc::Answer(1, 2, "INVALID COMMAND"));  // the host-mode string as a frame
  tnc.raw_answers.push_back(FakeTnc::Answer(0, 0));                     // U1
  tnc.raw_answers.push_back(FakeTnc::Answer(0, 1, "1 VORN/Data: Initialization at 1204"));
  DedStart();
  EXPECT_EQ(Lines().front(), "TNC recover: TNC not synchronized, recovering...(3)");
  EXPECT_EQ(Lines().back(), "TNC synchronized;   Host mode established.");
}

TEST_F(DedStartTest, SilentTncRecoversWithMessageOne) {
  tnc.host_mode = true;
  tnc.raw_answers.push_back(FakeTnc::Answer(1, 2, "INVALID COMMAND"));
  tnc.silent = 0;
  // The host-mode string is answered, U1 is not.
  bool armed = true;
  tnc.spy = [&](uint8_t) {
    if (armed && tnc.frames.size() == 1) {
      tnc.silent = 1;
      armed = false;
    }
  };
  DedStart();
  EXPECT_EQ(Lines().front(), "TNC recover: TNC not synchronized, recovering...(1)");
  EXPECT_EQ(Lines().back(), "TNC synchronized;   Host mode established.");
}

// A TNC in host mode whose answer to the host-mode string comes so late
// that U1 is already on its way (a slow TNC, a serial bridge): the first
// answer read for U1 is that late answer, on channel 1.  It is drained with
// what follows it and U1 is sent again: no recovery, and nothing of it
// reaches a station on channel 1.
TEST_F(DedStartTest, LateAnswerToTheHostModeStringIsDrainedNotTakenForU1) {
  tnc.host_mode = true;
  tnc.Connect(1, "Q1XYZ", false);
  tnc.raw_answers.push_back("");  // the host-mode string: no answer yet
  tnc.raw_answers.push_back(FakeTnc::Answer(1, 2, "INVALID COMMAND") + FakeTnc::Answer(0, 0));  // U1
  DedStart();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"TNC synchronized;   Host mode established."}));
  EXPECT_EQ(tnc.CountCommand("U1 VORN/Data: Initialization at 1205"), 2);
  EXPECT_TRUE(tnc.packets[1].empty());
  EXPECT_EQ(tnc.u_text, "VORN/Data: Initialization at 1205");
}

using DedRecoverTest = TncTest;

// Bytes still on the line when a recovery starts (the rest of a garbled
// answer, a late one) are drained first: a NUL among them must not pass for
// the answer to a probe, or the probe's 01h would stay in the TNC as the
// start of a frame and shift every frame after it.
TEST_F(DedRecoverTest, StaleBytesAreNotTakenForTheAnswerToAProbe) {
  tnc.Connect(2, "Q1XYZ", false);
  for (char c : std::string("OLD\0", 4)) fake.serial.rx[0].push_back(static_cast<uint8_t>(c));
  DedRecover();
  EXPECT_FALSE(HasLine("TNC recover: TNC responds with OLD"));
  EXPECT_EQ(Lines().back().rfind("TNC recover: TNC responds with ", 0), 0u);
  CurChan = 2;
  Text response;
  EXPECT_EQ(TNCIOMB(CmdKind, "C", response), 1);
  EXPECT_EQ(response.str(), "Q1XYZ");
}

TEST_F(DedRecoverTest, TncInTerminalModeGetsTheHostModeString) {
  tnc.host_mode = false;
  DedRecover();
  std::vector<std::string> expected(11, "TNC recover: waiting...");
  expected.push_back("TNC recover: Sending JHOST1 command.");
  for (int i = 0; i < 4; ++i) expected.push_back("TNC recover: waiting...");
  ASSERT_EQ(Lines().size(), expected.size() + 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Lines().begin()));
  EXPECT_EQ(Lines().back().rfind("TNC recover: TNC responds with ", 0), 0u);
  EXPECT_TRUE(tnc.host_mode);
  EXPECT_FALSE(fake.process.break_check);
}

TEST_F(DedRecoverTest, DeadTncIsResetUntilTheProgramStops) {
  tnc.dead = true;
  int bytes = 0;
  tnc.spy = [&](uint8_t) {
    if (++bytes > 100) fake.process.stop = true;
  };
  DedRecover();
  EXPECT_TRUE(HasLine("TNC reset:   Applying hardware reset to TNC."));
  EXPECT_GE(fake.reset.changes.size(), 2u);
  EXPECT_FALSE(fake.process.break_check);
}

// Inside the main loop a TNC that the first round of probes does not bring
// back recovers in steps: each step bounded, the reset pulse's pauses
// deadlines of the one wait instead of sleeps, the interface refusing
// transactions meanwhile, and the same lines as a recovery in one go.
TEST_F(DedRecoverTest, InTheMainLoopADeadTncRecoversInSteps) {
  tnc.dead = true;
  AllowRecoveriesInSteps steps;
  IntfTable[1].MaxUsers = 3;
  PollInterface();  // the poll of channel 0 times out
  ASSERT_TRUE(InRecovery(1));
  EXPECT_TRUE(HasLine("TNC recover: interface NET1 goes on recovering while the others are served."));
  // The other channels are not asked: one time-out, not four.
  EXPECT_EQ(std::count(Lines().begin(), Lines().end(), "TNC recover: TNCIOMB:  Timeout waiting for TNC."), 1);
  EXPECT_TRUE(fake.clock.delays.empty());
  EXPECT_TRUE(fake.reset.changes.empty());

  ClearLines();
  Text response;
  CurChan = 2;
  EXPECT_EQ(tncio(InfoKind, "HELLO", response), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Interface NET1 is recovering its TNC: not sent."}));

  ClearLines();
  EXPECT_TRUE(StepRecoveries());  // the host-mode string, probes, the pulse on
  EXPECT_EQ(Lines().front(), "TNC recover: Sending JHOST1 command.");
  EXPECT_EQ(Lines().back(), "TNC reset:   Applying hardware reset to TNC.");
  EXPECT_EQ(fake.reset.changes, (std::vector<bool>{true}));
  const int64_t due = RecoveriesDueUs();
  EXPECT_EQ(due - fake.poller.NowUs(), 500000);
  EXPECT_FALSE(StepRecoveries());  // not yet due
  fake.clock.Advance(500);
  EXPECT_TRUE(StepRecoveries());  // the pulse off
  EXPECT_EQ(fake.reset.changes, (std::vector<bool>{true, false}));
  fake.clock.Advance(500);
  tnc.dead = false;
  EXPECT_TRUE(StepRecoveries());  // a round of probes, answered
  EXPECT_FALSE(InRecovery(1));
  EXPECT_EQ(RecoveriesDueUs(), -1);
  EXPECT_EQ(Lines().back().rfind("TNC recover: TNC responds with ", 0), 0u);
  EXPECT_TRUE(fake.clock.delays.empty());

  tnc.Connect(2, "Q1XYZ", false);
  CurChan = 2;
  EXPECT_EQ(TNCIOMB(CmdKind, "C", response), 1);
  EXPECT_EQ(response.str(), "Q1XYZ");
}

}  // namespace
}  // namespace vorn
