// Serial ports over pseudo-terminals, as the TNC emulator offers them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux_devices.h"
#include "support/fixture.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A pseudo-terminal: the test plays the TNC on the master side.
struct Pty {
  Pty() {
    char name[256];
    int slave = -1;
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    path = name;
  }
  ~Pty() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void Put(std::string_view s) const {
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // What the port sent, waiting up to `ms` for `n` bytes.
  std::string Get(std::size_t n, int ms = 1000) const {
    std::string out;
    auto t0 = Clock::now();
    while (out.size() < n && MsSince(t0) < ms) {
      char buf[64];
      ssize_t r = ::read(master, buf, std::min(sizeof buf, n - out.size()));
      if (r > 0)
        out.append(buf, static_cast<std::size_t>(r));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
  }
  // The line settings of the device side.
  termios Modes() const {
    termios t{};
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
  }
  int master = -1;
  std::string path;
};

class PlatformSerial : public VornTest {
 protected:
  WakeSource wake;
  LinuxSerialPorts ports{&wake};
};

TEST(PlatformSerialLine, LineControlByte) {
  struct {
    uint8_t lcr;
    int baud, bits;
    char parity;
    int stop;
  } const cases[] = {
      {0xE3, 9600, 8, 'N', 1}, {0x9A, 1200, 7, 'E', 1}, {0x0F, 110, 8, 'O', 2}, {0x43, 300, 8, 'N', 1},
      {0xDB, 4800, 8, 'E', 1}, {0xD3, 4800, 8, 'N', 1}, {0x33, 150, 8, 'N', 1},
  };
  for (const auto& c : cases) {
    LineSettings ls = DecodeLineControl(c.lcr);
    EXPECT_EQ(ls.baud, c.baud) << int(c.lcr);
    EXPECT_EQ(ls.data_bits, c.bits) << int(c.lcr);
    EXPECT_EQ(ls.parity, c.parity) << int(c.lcr);
    EXPECT_EQ(ls.stop_bits, c.stop) << int(c.lcr);
  }
}

// A pseudo-terminal keeps the speed and stop bits it is given (it always
// has eight bits and no parity).
TEST_F(PlatformSerial, InitSetsARawLine) {
  Pty tnc;
  ports.SetDevice(0, tnc.path);
  ASSERT_TRUE(ports.Present(0));
  for (uint8_t lcr : {uint8_t{0xE3}, uint8_t{0x0F}}) {
    ports.Init(0, lcr);
    termios t = tnc.Modes();
    EXPECT_EQ(cfgetospeed(&t), lcr == 0xE3 ? speed_t{B9600} : speed_t{B110});
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, lcr == 0x0F);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

// Speeds above the BIOS's, for a KISS TNC: the four the port offers are
// set (and kept when the device is reopened), any other is refused.
TEST_F(PlatformSerial, FastSpeedsAboveTheBiosOnes) {
  Pty tnc;
  ports.SetDevice(0, tnc.path);
  ASSERT_TRUE(ports.Present(0));
  const std::pair<int, speed_t> speeds[] = {
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const auto& [baud, speed] : speeds) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(ports.InitFast(0, baud));
    termios t = tnc.Modes();
    EXPECT_EQ(cfgetospeed(&t), speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  }
  EXPECT_FALSE(ports.InitFast(0, 9600));
  EXPECT_FALSE(ports.InitFast(0, 12345));
  // A later Init with a line-control byte takes its speed again.
  ports.Init(0, 0xE3);
  termios t = tnc.Modes();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});
}

TEST_F(PlatformSerial, BytesBothWaysAndBoundedStatus) {
  Pty tnc;
  ports.SetDevice(0, tnc.path);
  ports.Init(0, 0xE3);
  for (char c : std::string("\x01\x01"
                            "G\r\n\x00",
                            6))
    ports.Send(0, static_cast<uint8_t>(c));
  EXPECT_EQ(tnc.Get(6), std::string("\x01\x01"
                                    "G\r\n\x00",
                                    6));  // raw: nothing translated

  auto t0 = Clock::now();
  EXPECT_FALSE(ports.Status(0, 60000));
  EXPECT_GE(MsSince(t0), 60);

  tnc.Put(std::string("\x01\x07\x00\r", 4));
  ASSERT_TRUE(ports.Status(0, 1000000));
  std::string got;
  while (got.size() < 4 && ports.Status(0, 200000)) got.push_back(static_cast<char>(ports.Receive(0)));
  EXPECT_EQ(got, std::string("\x01\x07\x00\r", 4));
  EXPECT_FALSE(ports.Status(0, 0));

  // A byte arriving during the wait ends it.
  std::thread tnc_thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tnc.Put("X");
  });
  t0 = Clock::now();
  EXPECT_TRUE(ports.Status(0, 5000000));
  EXPECT_LT(MsSince(t0), 3000);
  tnc_thread.join();
  EXPECT_EQ(ports.Receive(0), 'X');
}

TEST_F(PlatformSerial, MissingDeviceIsAbsentAndQuiet) {
  ports.SetDevice(2, dir.path() + "/no-such-tty");
  EXPECT_FALSE(ports.Present(2));
  ports.Init(2, 0xE3);
  ports.Send(2, 'G');
  auto t0 = Clock::now();
  EXPECT_FALSE(ports.Status(2, 30000));
  EXPECT_GE(MsSince(t0), 30);  // sleeps its bound, no spinning
  EXPECT_EQ(ports.Receive(2), 0);
}

TEST_F(PlatformSerial, VanishedDeviceIsReopenedAtMostOnceASecond) {
  // The port's device is a link, as a udev name for a USB adapter would be.
  std::string link = dir.path() + "/tnc";
  auto tnc = std::make_unique<Pty>();
  std::filesystem::create_symlink(tnc->path, link);
  ports.SetDevice(0, link);
  ports.Init(0, 0x9A);  // 1200 7E1
  tnc->Put("A");
  ASSERT_TRUE(ports.Status(0, 1000000));
  EXPECT_EQ(ports.Receive(0), 'A');

  // Unplugged.
  tnc.reset();
  auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ports.Status(0, 20000));
  EXPECT_GE(MsSince(t0), 60);  // each status call sleeps its bound
  ports.Send(0, 'G');          // dropped

  // Plugged in again under the same name.
  tnc = std::make_unique<Pty>();
  std::filesystem::remove(link);
  std::filesystem::create_symlink(tnc->path, link);
  bool early = false, back = false;
  t0 = Clock::now();
  while (MsSince(t0) < 4000 && !back) {
    tnc->Put("B");
    if (ports.Status(0, 50000)) {
      back = true;
      early = MsSince(t0) < 500;
    }
  }
  ASSERT_TRUE(back);
  EXPECT_FALSE(early);  // not before a second after the loss
  EXPECT_EQ(ports.Receive(0), 'B');
  termios t = tnc->Modes();  // initialised again with the last line-control byte
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  tnc->Get(1000, 50);  // what the fresh device echoed before it was set up
  ports.Send(0, 'G');
  EXPECT_EQ(tnc->Get(1), "G");
}

}  // namespace
}  // namespace vorn
