// Printers and the TNC reset line of the Linux backend.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux_devices.h"

namespace vorn {

LinuxPrinter::LinuxPrinter(WakeSource* wake) : wake_(wake) {
  for (int i = 0; i < 3; ++i) path_[i] = "LPT" + std::to_string(i + 1) + ".LOG";
}

LinuxPrinter::~LinuxPrinter() {
  for (int& fd : fd_)
    if (fd >= 0) ::close(fd);
}

void LinuxPrinter::SetDevice(int port, const std::string& native_path) {
  if (port < 0 || port > 2) return;
  if (fd_[port] >= 0) ::close(fd_[port]);
  fd_[port] = -1;
  path_[port] = native_path;
}

uint8_t LinuxPrinter::PrintChar(int port, uint8_t c) {
  if (port < 0 || port > 2) return kIoError;
  int& fd = fd_[port];
  if (fd < 0) {
    fd = ::open(path_[port].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? kOutOfPaper : kIoError;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = ::write(fd, &c, 1);
    if (n == 1) return kPrinted;
    int e = n < 0 ? errno : ENOSPC;
    if (e == EINTR) {
      --attempt;
      continue;
    }
    if (e == EAGAIN && attempt == 0) {
      // A device that is busy: the BIOS waits a while for it too.
      if (WaitFdUnwoken(fd, POLLOUT, 10000000, wake_) == WaitResult::Ready) continue;
    }
    // Closed, so that the sysop's F10 after fixing it opens it afresh.
    ::close(fd);
    fd = -1;
    return e == ENOSPC || e == EDQUOT ? kOutOfPaper : kIoError;
  }
  ::close(fd);
  fd = -1;
  return kIoError;
}

LinuxResetLine::~LinuxResetLine() {
  if (fd_ >= 0) ::close(fd_);
}

bool LinuxResetLine::Open() {
  if (fd_ >= 0) return true;
  if (path_.empty()) return false;
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void LinuxResetLine::SetDevice(const std::string& native_path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = native_path;
  Set(false);
}

void LinuxResetLine::Set(bool on) {
  if (!Open()) return;
  int bits = TIOCM_DTR;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    // Gone or not a serial device: try again at the next switching.
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace vorn
