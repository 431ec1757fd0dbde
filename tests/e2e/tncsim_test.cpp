// The TNC emulator on its own: a host speaking DED host mode on the
// pseudo-terminal, and stations on the TCP port.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

class TncSimAlone : public ::testing::Test {
 protected:
  // Opens the simulator's pseudo-terminal without making it the controlling terminal, and without
  // blocking so Read can poll. The members are built before this body runs, so sim.device is
  // already set. cfmakeraw turns off line editing and character translation, so every byte of a
  // frame passes unchanged.
  TncSimAlone() {
    fd_ = ::open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  // The body runs before the members are destroyed, so the terminal is closed while the simulator
  // still exists.
  ~TncSimAlone() override { ::close(fd_); }

  void Send(const std::string& bytes) {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the TNC sends: waits up to `ms` for a first byte, then takes what
  // follows without a pause of more than 20 ms.
  std::string Read(int ms = 300) {
    std::string got;
    char buf[512];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? ms : 20) > 0) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // A non-blocking read with nothing left, or a closed terminal, ends the collection.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Sends one host-mode frame and returns the answer. The frame is a channel byte, a kind byte,
  // and a length byte holding the data size minus one, followed by the data. For example, "I" goes
  // out as channel, kind, 0, 'I'. The data must have at least one byte.
  std::string Frame(int channel, int kind, const std::string& data) {
    Send(
        std::string{static_cast<char>(channel), static_cast<char>(kind), static_cast<char>(data.size() - 1)} +
        data);
    return Read();
  }
  // Kind 1 marks a command; kind 0 carries data, as in the unproto and channel text frames below.
  std::string Cmd(int channel, const std::string& cmd) { return Frame(channel, 1, cmd); }
  // Builds the answer that carries text: channel, result code, the text and a closing zero byte.
  // Codes 1 and 2 carry a reply and an error, 3 a link message.
  static std::string Text(int channel, int code, const std::string& text) {
    return std::string{static_cast<char>(channel), static_cast<char>(code)} + text + std::string(1, '\0');
  }
  void EnterHostMode() {
    // Any answer to the host-mode string is read and dropped, so the next Read sees only what
    // follows.
    Send(std::string("\x01\x01\x09\x11\x18\x1bJHOST1\r", 13));
    Read(100);
  }

  TncSim sim;
  int fd_ = -1;
};

TEST_F(TncSimAlone, AnswersTheCommandsAHostReliesOn) {
  EnterHostMode();
  struct Case {
    int channel;
    std::string command;
    std::string answer;
  };
  // An answer of just the channel and a zero code means the command was taken with no text to
  // return.
  const Case cases[] = {
      {0, "I", Text(0, 1, "Q0TNC")},
      {0, "@B", Text(0, 1, "1024")},
      {0, "Y11", Text(0, 2, "INVALID VALUE: 11")},
      {0, "Y4", std::string("\x00\x00", 2)},
      {0, "Y", Text(0, 1, "4")},
      {0, "U1 Welcome\r\n>", std::string("\x00\x00", 2)},
      {0, "U", Text(0, 1, "1 Welcome\r\n>")},
      {0, "L", Text(0, 1, "0 0")},
      {3, "L", Text(3, 1, "0 0 0 0 0 0")},
      {3, "C", Text(3, 1, "CHANNEL NOT CONNECTED")},
      {3, "D", Text(3, 2, "CHANNEL NOT CONNECTED")},
      {3, "G", std::string("\x03\x00", 2)},
      {0, "M UISC", std::string("\x00\x00", 2)},
      {11, "G", Text(11, 2, "INVALID CHANNEL NUMBER")},
  };
  for (const Case& c : cases) EXPECT_EQ(Cmd(c.channel, c.command), c.answer) << c.command;
  EXPECT_EQ(Frame(0, 0, "BEACON TEXT"), std::string("\x00\x00", 2));  // unproto
  EXPECT_EQ(Frame(2, 0, "TEXT"), Text(2, 2, "CHANNEL NOT CONNECTED"));
}

TEST_F(TncSimAlone, TerminalModeUntilTheHostModeString) {
  // Before host mode the bytes of a frame are ignored, while a carriage return is echoed as CR LF.
  EXPECT_EQ(Cmd(0, "I"), "");  // a frame means nothing in terminal mode
  Send("\r");
  EXPECT_EQ(Read(), "\r\n");
  EnterHostMode();
  EXPECT_EQ(Cmd(0, "I"), Text(0, 1, "Q0TNC"));
  // JHOST0 is acknowledged in host mode and then leaves it, so the next frame is ignored again.
  EXPECT_EQ(Cmd(0, "JHOST0"), std::string("\x00\x00", 2));
  EXPECT_EQ(Cmd(0, "I"), "");
}

TEST_F(TncSimAlone, SingleProbeBytesCompleteAFrameThatIsAnswered) {
  EnterHostMode();
  Send(std::string("\x00\x01", 2));  // a frame cut short: channel and kind only
  int probes = 0;
  std::string answer;
  // Each \x01 probe adds one byte to the frame. The first becomes the length byte, meaning two
  // data bytes, and two more probes complete the frame. The limit of 11 ends the loop if the frame
  // is never answered.
  while (answer.empty() && probes < 11) {
    Send("\x01");
    ++probes;
    answer = Read(50);
  }
  EXPECT_EQ(probes, 3);  // length byte, then two data bytes
  EXPECT_EQ(answer, Text(0, 2, "INVALID COMMAND"));
  // A normal command is answered afterwards, so the simulator's framing is aligned again.
  EXPECT_EQ(Cmd(0, "I"), Text(0, 1, "Q0TNC"));  // in step again
}

TEST_F(TncSimAlone, StationsBecomeUsersOnFreeChannels) {
  EnterHostMode();
  Cmd(0, "U1 Hello\r>");
  Station a(sim.station_port, "q1xyz");
  // The station's lower-case call sign is upper-cased. The connect line is followed by the text
  // set with U, each CR becoming CR LF.
  EXPECT_TRUE(a.WaitFor("*** CONNECTED to Q0TNC\r\nHello\r\n>", kShort)) << a.received();
  Station b(sim.station_port, "Q2ABC-4");
  EXPECT_TRUE(b.WaitFor("Hello", kShort));

  // Stations take the free channels in order: the first gets 1, the second 2.
  EXPECT_EQ(Cmd(1, "G"), Text(1, 3, "(1) CONNECTED to Q1XYZ"));
  EXPECT_EQ(Cmd(2, "G"), Text(2, 3, "(2) CONNECTED to Q2ABC-4"));
  EXPECT_EQ(Cmd(1, "L"), Text(1, 1, "0 0 0 0 0 4"));
  EXPECT_EQ(Cmd(2, "C"), Text(2, 1, "Q2ABC-4"));

  a.Send("/1,SMITH");
  std::string counts;
  // The station's line arrives on its own schedule, so the count is polled up to 50 times before
  // it must show one frame waiting.
  for (int i = 0; i < 50 && counts != Text(1, 1, "0 1 0 0 0 4"); ++i) counts = Cmd(1, "L");
  ASSERT_EQ(counts, Text(1, 1, "0 1 0 0 0 4"));  // one frame received, waiting
  // Code 7 carries data from the station; its length byte 8 means 9 bytes, the line followed by
  // CR.
  EXPECT_EQ(Cmd(1, "G"), std::string("\x01\x07\x08/1,SMITH\r", 12));
  EXPECT_EQ(Frame(1, 0, "ONE\rTWO\r>"), std::string("\x01\x00", 2));
  // Text sent from the host reaches the station with each CR turned into CR LF.
  EXPECT_TRUE(a.WaitFor("ONE\r\nTWO\r\n>", kShort));

  // The host disconnects a: its socket closes; b hangs up by itself.
  EXPECT_EQ(Cmd(1, "D"), std::string("\x01\x00", 2));
  EXPECT_TRUE(a.WaitFor("*** DISCONNECTED", kShort));
  EXPECT_TRUE(a.WaitClosed(kShort));
  EXPECT_EQ(Cmd(1, "G"), Text(1, 3, "(1) DISCONNECTED fm Q1XYZ"));
  {
    // The station is destroyed at the end of the block, closing its socket without any word from
    // the host. Channel 1, freed by the disconnect above, takes it.
    Station gone(sim.station_port, "Q3DEF");
    EXPECT_TRUE(gone.WaitFor("CONNECTED", kShort));
  }
  EXPECT_EQ(Cmd(1, "G"), Text(1, 3, "(1) CONNECTED to Q3DEF"));
  // Gives the simulator up to 300 ms to notice the closed socket before the next status is read.
  Read(300);
  EXPECT_EQ(Cmd(1, "G"), Text(1, 3, "(1) DISCONNECTED fm Q3DEF"));
}

TEST_F(TncSimAlone, MisbehavesOnCommand) {
  EnterHostMode();
  EXPECT_EQ(sim.Control("busy 2"), "ok");
  // "busy 2" makes exactly the next two commands fail with TNC BUSY; the third is answered
  // normally.
  EXPECT_EQ(Cmd(0, "I"), Text(0, 2, "TNC BUSY"));
  EXPECT_EQ(Cmd(0, "I"), Text(0, 2, "TNC BUSY"));
  EXPECT_EQ(Cmd(0, "I"), Text(0, 1, "Q0TNC"));
  EXPECT_EQ(sim.Control("wrongchan"), "ok");
  // After "wrongchan" the answer names channel 4 for a command on channel 3.
  EXPECT_EQ(Cmd(3, "G"), std::string("\x04\x00", 2));
  EXPECT_EQ(sim.Control("badcode 200"), "ok");
  EXPECT_EQ(Cmd(3, "G"), std::string("\x03\xC8\x00?", 4));
  EXPECT_EQ(sim.Control("silent"), "ok");
  EXPECT_EQ(Cmd(0, "I"), "");
  EXPECT_EQ(sim.Control("drop 2"), "ok");
  // "drop 2" removes the first two bytes of the answer, the channel and the code.
  EXPECT_EQ(Cmd(0, "I"), std::string("Q0TNC") + '\0');
  EXPECT_EQ(sim.Control("garbage 5"), "ok");
  EXPECT_EQ(Cmd(0, "I").size(), 5u);
  EXPECT_EQ(sim.Control("monitor HELLO ALL"), "ok");
  // The monitored frame comes as two answers: a header line with code 5, then its data with code 6
  // and length byte 8.
  EXPECT_EQ(Cmd(0, "G"), Text(0, 5, "fm Q9MON to QST ctl UI^ pid F0"));
  EXPECT_EQ(Cmd(0, "G"), std::string("\x00\x06\x08HELLO ALL", 12));
  EXPECT_EQ(sim.Control("reset"), "ok");
  // After a reset the simulator is back in terminal mode and ignores frames.
  EXPECT_EQ(Cmd(0, "I"), "");  // terminal mode again
  EXPECT_EQ(sim.Control("frobnicate").rfind("unknown command", 0), 0u);
}

// lateentry: in host mode the answer to the host-mode string is held back,
// and a frame sent meanwhile is answered after it, in order.
TEST_F(TncSimAlone, LateAnswerToTheHostModeString) {
  EnterHostMode();
  ASSERT_EQ(sim.Control("lateentry 300"), "ok");
  Send(std::string("\x01\x01\x09\x11\x18\x1bJHOST1\r", 13));
  Send(std::string("\x00\x01\x00I", 4));  // I on channel 0, behind it
  EXPECT_EQ(Read(100), "");
  EXPECT_EQ(Read(2000), Text(1, 2, "INVALID COMMAND") + Text(0, 1, "Q0TNC"));
  ASSERT_EQ(sim.Control("lateentry 0"), "ok");
  // With the delay back at 0, the same bytes sent as an explicit channel-1 frame are refused at
  // once.
  EXPECT_EQ(Frame(1, 1, std::string("\x11\x18\x1bJHOST1\r", 10)), Text(1, 2, "INVALID COMMAND"));
}

}  // namespace
}  // namespace vorn::e2e
