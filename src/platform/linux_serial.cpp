// Serial ports over termios.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux_devices.h"

namespace vorn {
namespace {

// Paces EnsureOpen: once an open has been tried or the port has been lost, an open that is not
// forced waits this long since the last try. Send and Status on an absent device therefore do not
// call open for every byte.
constexpr int64_t kReopenUs = 1000000;   // a vanished device is tried once a second
// Send waits this long for room after write reports EAGAIN; if there is still no room by then, the
// byte is dropped.
constexpr int64_t kSendWaitUs = 200000;  // how long a full output buffer may hold a byte

// The termios speed of a speed above the BIOS's, or B0 when there is none.
speed_t FastSpeed(int baud) {
  // Only these four exact rates map to a speed. For example 9600 or 0 gives B0, which Init,
  // InitFast and ApplyLineControl take as no fast speed.
  switch (baud) {
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

// Turns the BIOS line-control byte into a raw termios setup for fd. A fast_baud that FastSpeed
// knows replaces the decoded speed. A descriptor that tcgetattr refuses is left as it is and still
// carries bytes.
void ApplyLineControl(int fd, uint8_t lcr, int fast_baud) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;  // not a terminal device: bytes only
  LineSettings ls = DecodeLineControl(lcr);
  ::cfmakeraw(&t);
  // The decoded 9600 (index 7) has no case of its own and keeps this default.
  speed_t speed = B9600;
  switch (ls.baud) {
    case 110:
      speed = B110;
      break;
    case 150:
      speed = B150;
      break;
    case 300:
      speed = B300;
      break;
    case 600:
      speed = B600;
      break;
    case 1200:
      speed = B1200;
      break;
    case 2400:
      speed = B2400;
      break;
    case 4800:
      speed = B4800;
      break;
    default:
      break;
  }
  // InitFast(port, 115200) stores fast_baud 115200, so the 9600 decoded from 0xE3 becomes B115200.
  // Init stores 0; FastSpeed(0) is B0, so the decoded speed stays.
  if (FastSpeed(fast_baud) != B0) speed = FastSpeed(fast_baud);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  // Every framing bit and hardware flow control is cleared first, so nothing from the device's
  // earlier settings survives next to the bits taken from ls.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL makes the port ignore the modem status lines, and CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // DecodeLineControl gives 5 + (lcr & 3), so data_bits is always 5 to 8.
  t.c_cflag |= ls.data_bits == 7 ? CS7 : ls.data_bits == 6 ? CS6 : ls.data_bits == 5 ? CS5 : CS8;
  if (ls.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (ls.parity != 'N') t.c_cflag |= PARENB;
  if (ls.parity == 'O') t.c_cflag |= PARODD;
  // With no software flow control, every byte value passes through as data.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN and VTIME both 0, a read returns at once with whatever is there, or 0 when nothing
  // is. ReadSome relies on this.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
}

// These errno values are taken to mean the device or descriptor itself is gone. Callers then call
// Lost, and EnsureOpen reopens later; any other error keeps the descriptor.
bool Gone(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EBADF || e == ENOENT; }

}  // namespace

// Example for 0xE3: bits 7-5 are 7, giving 9600; bits 1-0 are 3, giving 8 data bits; bits 4-3 are
// 0, giving 'N'; bit 2 is 0, giving 1 stop bit. The result is 9600 8N1.
LineSettings DecodeLineControl(uint8_t lcr) {
  static const int kBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  LineSettings ls;
  ls.baud = kBaud[(lcr >> 5) & 7];
  ls.data_bits = 5 + (lcr & 3);
  // The values 0 and 2 both mean no parity, because bit 3 is clear; 1 is odd and 3 is even.
  switch ((lcr >> 3) & 3) {
    case 1:
      ls.parity = 'O';
      break;
    case 3:
      ls.parity = 'E';
      break;
    default:
      ls.parity = 'N';
      break;
  }
  ls.stop_bits = (lcr & 0x04) ? 2 : 1;
  return ls;
}

LinuxSerialPorts::~LinuxSerialPorts() {
  for (auto& [n, p] : ports_)
    if (p.fd >= 0) ::close(p.fd);
}

// A port gets an entry on its first use, with the default path "/dev/ttyS" followed by its number;
// for example, port 1 gives /dev/ttyS1.
LinuxSerialPorts::Port& LinuxSerialPorts::Get(int port) {
  auto it = ports_.find(port);
  if (it != ports_.end()) return it->second;
  Port& p = ports_[port];
  p.path = "/dev/ttyS" + std::to_string(port);
  return p;
}

// Clearing tried lets the next open happen at once. initialised, line_control and fast_baud are
// kept, so the new device is opened with the same settings.
void LinuxSerialPorts::SetDevice(int port, const std::string& native_path) {
  Port& p = Get(port);
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
  p.tried = false;
  p.path = native_path;
}

// With now set (Present, Init, InitFast), an open is tried whatever the pacing. Without it, an
// open is tried at most once per kReopenUs. A fresh descriptor gets the remembered settings, so a
// reattached device comes back with the same speed and framing.
bool LinuxSerialPorts::EnsureOpen(Port& p, bool now) {
  if (p.fd >= 0) return true;
  int64_t t = MonotonicUs();
  if (!now && p.tried && t - p.last_open_us < kReopenUs) return false;
  p.tried = true;
  p.last_open_us = t;
  p.fd = ::open(p.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p.fd < 0) return false;
  if (p.initialised) ApplyLineControl(p.fd, p.line_control, p.fast_baud);
  return true;
}

// Setting the try time here makes the next unforced open wait a full kReopenUs from the loss.
void LinuxSerialPorts::Lost(Port& p) {
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
  p.tried = true;
  p.last_open_us = MonotonicUs();
}

bool LinuxSerialPorts::Present(int port) { return EnsureOpen(Get(port), true); }

// The settings are stored before the open is tried, so a device that is absent now gets them when
// it opens later. fast_baud 0 cancels an earlier InitFast.
void LinuxSerialPorts::Init(int port, uint8_t line_control) {
  Port& p = Get(port);
  p.initialised = true;
  p.line_control = line_control;
  p.fast_baud = 0;
  if (EnsureOpen(p, true)) ApplyLineControl(p.fd, line_control, 0);
}

bool LinuxSerialPorts::InitFast(int port, int baud) {
  if (FastSpeed(baud) == B0) return false;
  Port& p = Get(port);
  p.initialised = true;
  p.line_control = 0xE3;  // 8N1; the speed is the fast one
  p.fast_baud = baud;
  if (EnsureOpen(p, true)) ApplyLineControl(p.fd, p.line_control, baud);
  return true;
}

// An EINTR does not use up an attempt. On EAGAIN it waits for room once, and a stop or resize does
// not cut that wait short. A hang-up or error found while waiting drops the port; any other
// failure drops only the byte.
void LinuxSerialPorts::Send(int port, uint8_t byte) {
  Port& p = Get(port);
  if (!EnsureOpen(p, false)) return;  // dropped, like a byte sent to an absent TNC
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = ::write(p.fd, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) {
      --attempt;
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      short rev = 0;
      if (WaitFdUnwoken(p.fd, POLLOUT, kSendWaitUs, wake_, &rev) == WaitResult::Ready &&
          !(rev & (POLLHUP | POLLERR)))
        continue;
      if (rev & (POLLHUP | POLLERR)) Lost(p);
      return;
    }
    if (n < 0 && Gone(errno)) Lost(p);
    return;
  }
}

// Appends every readable byte to rx and returns false only when the port was lost. A read shorter
// than buf means the driver buffer is empty, so the loop stops without one more system call. rx is
// reset only when it has been fully consumed.
bool LinuxSerialPorts::ReadSome(Port& p) {
  if (p.rx_pos > 0 && p.rx_pos == p.rx.size()) {
    p.rx.clear();
    p.rx_pos = 0;
  }
  char buf[512];
  for (;;) {
    ssize_t n = ::read(p.fd, buf, sizeof buf);
    if (n > 0) {
      // Once kMaxBuffered unread bytes are waiting, further chunks are still read but thrown away,
      // so the descriptor keeps draining.
      if (p.rx.size() - p.rx_pos < kMaxBuffered) p.rx.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return true;  // VMIN 0: nothing there (a hang-up shows in poll)
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    if (Gone(errno)) {
      Lost(p);
      return false;
    }
    return true;
  }
}

// Reads only when the buffer is empty and the port is open; it never opens the port itself. An
// empty buffer also gives 0, so a 0 alone does not show that a byte arrived.
uint8_t LinuxSerialPorts::Receive(int port) {
  Port& p = Get(port);
  if (p.rx_pos == p.rx.size() && p.fd >= 0) ReadSome(p);
  if (p.rx_pos == p.rx.size()) return 0;
  return static_cast<uint8_t>(p.rx[p.rx_pos++]);
}

// Returns true at once if bytes are buffered. Otherwise it uses up to wait_us (a value of 0 or
// less means no wait). When the port cannot be opened or is lost, it sleeps out the rest of that
// time and returns false, so a caller that polls in a loop is paced.
bool LinuxSerialPorts::Status(int port, int wait_us) {
  Port& p = Get(port);
  if (p.rx_pos < p.rx.size()) return true;
  int64_t deadline = MonotonicUs() + (wait_us > 0 ? wait_us : 0);
  auto sleep_rest = [&] {
    WaitFd(-1, 0, deadline - MonotonicUs(), wake_);
    return false;
  };
  if (!EnsureOpen(p, false)) return sleep_rest();
  if (!ReadSome(p)) return sleep_rest();
  if (p.rx_pos < p.rx.size()) return true;
  short rev = 0;
  WaitResult r = WaitFd(p.fd, POLLIN, deadline - MonotonicUs(), wake_, &rev);
  // Error is handled like Ready: ReadSome meets the failing read, or the hang-up flags drop the
  // port on the next line.
  if (r == WaitResult::Ready || r == WaitResult::Error) {
    if (!ReadSome(p)) return sleep_rest();
    if (p.rx_pos < p.rx.size()) return true;
    if (r == WaitResult::Error || (rev & (POLLHUP | POLLERR | POLLNVAL))) Lost(p);
    return sleep_rest();  // woken without a byte: never come back at once
  }
  // This is a timeout or a wake, such as a stop or a resize; either one returns false at once.
  return false;
}

}  // namespace vorn
