// A byte pipe to a device the server talks to (a KISS TNC, a modem's AGW
// port): a TCP connection through the Network service and the one wait, or
// a serial port through the SerialPorts service.  A pipe only moves bytes; the
// protocol on top of it is the caller's.
//
// THE ONE WAIT
//   TcpPipe's socket is watched by the poller; its callback only moves
//   bytes: what came into an input queue (bounded; reading stops while it
//   is full), the output queue onto the socket.  Poll hands the input out
//   between passes.  A serial port has no handle in the wait: Poll reads
//   what the port holds (bounded) whenever it runs, so a serial device is
//   served once per pass of the main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr std::size_t kPipeMaxInput = 64 * 1024;   // bytes held from the device
inline constexpr std::size_t kPipeMaxOutput = 64 * 1024;  // bytes for the device not yet taken

class BytePipe {
 public:
  enum class State { Closed, Opening, Open };
  virtual ~BytePipe() = default;
  // Starts to open; false with *error when it fails at once.
  virtual bool Open(std::string* error) = 0;
  // Moves what came into *in (at most `max` bytes) and tells the state:
  // Opening until the pipe is made, then Open; Closed with *error once it
  // failed or the far end closed (the bytes that came before are handed out
  // first).
  virtual State Poll(std::string* in, std::size_t max, std::string* error) = 0;
  // Queues bytes for the device; false with *error when it takes nothing
  // more (more than kPipeMaxOutput bytes waiting).  Bytes for a pipe that
  // is not open, or that failed, are dropped: Poll tells.
  virtual bool Write(std::string_view bytes, std::string* error) = 0;
  // True when Poll has work without a new event (input held, a connection
  // made or failed).
  virtual bool Due() const = 0;
  virtual void Close() = 0;
  // Where it goes, for the log.
  virtual std::string Where() const = 0;
};

class TcpPipe : public BytePipe {
 public:
  TcpPipe(std::string host, int port) : host_(std::move(host)), port_(port) {}
  ~TcpPipe() override { Close(); }
  TcpPipe(const TcpPipe&) = delete;
  TcpPipe& operator=(const TcpPipe&) = delete;

  bool Open(std::string* error) override;
  State Poll(std::string* in, std::size_t max, std::string* error) override;
  bool Write(std::string_view bytes, std::string* error) override;
  bool Due() const override;
  void Close() override;
  std::string Where() const override;

 private:
  void OnIo(unsigned ready);
  void Flush();
  void Watching();

  std::string host_;
  int port_;
  State state_ = State::Closed;
  int handle_ = -1;
  int watch_ = -1;
  bool connect_done_ = false;
  bool closed_ = false;
  std::string input_;
  std::string output_;
};

// Serial port `port` (from 0) of the SerialPorts service, set up by the
// caller (its speed and line control).
class SerialPipe : public BytePipe {
 public:
  SerialPipe(int port, int baud) : port_(port), baud_(baud) {}
  bool Open(std::string* error) override;
  State Poll(std::string* in, std::size_t max, std::string* error) override;
  bool Write(std::string_view bytes, std::string* error) override;
  bool Due() const override { return false; }
  void Close() override { open_ = false; }
  std::string Where() const override;

 private:
  int port_;
  int baud_;
  bool open_ = false;
};

}  // namespace vorn
