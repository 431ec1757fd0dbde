// AGW frames: the protocol a soundcard modem (or a node) offers on TCP to
// the applications above its AX.25 link layer.  Pure and byte-at-a-time,
// shared by the AGW client of the server and by the tests' stations.
//
// FRAME (both ways): a 36-byte header, little-endian, then the data
//   OFFSET  SIZE  FIELD
//      0      1   radio port, from 0
//      1      3   reserved (0)
//      4      1   kind: an ASCII letter (see below)
//      5      1   reserved (0)
//      6      1   PID (F0 for connected data)
//      7      1   reserved (0)
//      8     10   call from, NUL padded
//     18     10   call to, NUL padded
//     28      4   data length
//     32      4   reserved (0)
//     36      n   data
//
// KINDS (application -> modem / modem -> application)
//   R   version query / two 32-bit numbers, major and minor
//   G   port list query / "n;Port1 text;Port2 text;..."
//   X   registers "call from" / one byte: 1 registered, 0 refused
//   x   unregisters "call from"
//   C   connect to "call to" / a link is up (an incoming one: from = the
//       remote station, to = the registered call)
//   D   connected data, PID F0 (both ways)
//   d   disconnect / the link is down
//   M   an unproto (UI) frame from "call from" to "call to"
//   Y   frames still queued on the link (from, to) / the count, 32 bits
//       (frames waiting plus frames sent and not yet acknowledged)
//   m   monitoring on or off / monitored frames arrive as I, U, S and T
//
// RECEIVING
//   AgwDecoder takes the bytes from the modem one at a time and hands out
//   each complete frame.  The header is checked when its 36th byte arrives,
//   before any data is kept: a data length above the decoder's bound, a
//   kind that is not a letter, or a call with a byte that is not printable
//   ASCII before its NUL makes the stream garbage (a peer that is no AGW
//   modem, or one out of step).  The decoder then stays in error: a stream
//   of frames has no marker to find the next one by, so the connection is
//   closed and made anew.  Bytes of a call after its NUL are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr std::size_t kAgwHeaderSize = 36;
inline constexpr std::size_t kAgwCallField = 10;
// A call is sent with at most this many characters, so that a NUL ends it.
inline constexpr std::size_t kAgwMaxCall = kAgwCallField - 1;
// The largest data a frame from the modem may carry: far above any AX.25
// frame (256 bytes of information) or a port list.
inline constexpr uint32_t kAgwMaxData = 4096;
inline constexpr uint8_t kAgwPidText = 0xF0;

struct AgwFrame {
  uint8_t port = 0;
  char kind = 0;
  uint8_t pid = 0;
  std::string call_from;
  std::string call_to;
  std::string data;
};

// A frame on the wire.  Calls longer than kAgwMaxCall are cut.
std::string EncodeAgw(const AgwFrame& frame);
std::string EncodeAgw(char kind, uint8_t port, std::string_view call_from = {}, std::string_view call_to = {},
                      std::string_view data = {}, uint8_t pid = 0);

// A 32-bit little-endian number, as the R and Y answers carry them; 0 when
// `data` holds fewer than four bytes from `at`.
uint32_t AgwNumber(std::string_view data, std::size_t at = 0);

class AgwDecoder {
 public:
  enum Status { More, Frame, Error };

  explicit AgwDecoder(uint32_t max_data = kAgwMaxData) : max_data_(max_data) {}

  // Takes one byte: Frame when it completed one (valid until the next
  // call), Error when the stream is garbage (and from then on).
  Status Feed(uint8_t byte);
  // Back to the start of a frame, out of error (a new connection).
  void Reset();

  const AgwFrame& frame() const { return frame_; }
  // What was wrong, for the log.
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  Status Header();

  uint32_t max_data_;
  uint8_t header_[kAgwHeaderSize] = {};
  std::size_t have_ = 0;  // header bytes so far
  uint32_t length_ = 0;   // data bytes the frame announced
  bool in_data_ = false;
  AgwFrame frame_;
  std::string error_;
};

}  // namespace vorn
