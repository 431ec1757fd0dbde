// KISS framing between a host and a TNC that only turns frames into tones.
// Pure and byte-at-a-time, shared by every transport that carries it (a
// serial port, a TCP connection).
//
// FRAMING
//   FEND (C0) type payload FEND.  In the payload C0 is sent as FESC TFEND
//   (DB DC) and DB as FESC TFESC (DB DD).  Back-to-back frames may share a
//   FEND; empty frames (FEND FEND) are nothing.
//   type: high nibble the TNC port (0-15), low nibble the command.
//
// COMMANDS (host to TNC; only Data comes back)
//   0 Data        the payload is an AX.25 frame without flags or FCS
//   1 TXDELAY     one byte: keying delay, in 10 ms units
//   2 P           one byte: persistence, 0-255 (p = (P + 1) / 256)
//   3 SLOTTIME    one byte: slot interval, in 10 ms units
//   4 TXTAIL      one byte: time to hold the transmitter after a frame, 10 ms units
//   5 FULLDUPLEX  one byte: 0 half duplex, else full duplex
//   6 SETHARDWARE device specific (not sent here)
//   FF RETURN     the whole type byte: leave KISS mode (not sent here)
//
// RECEIVING
//   KissDeframer takes the bytes from the TNC one at a time and hands out
//   each complete frame.  Bytes before the first FEND are skipped (a port
//   opened in the middle of a frame).  A frame longer than the limit is
//   dropped at its closing FEND and counted, never grown past the limit; a
//   FESC followed by anything but TFEND or TFESC keeps the byte and is
//   counted; a FESC right before FEND drops the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/frame.h"

namespace vorn::ax25 {

inline constexpr uint8_t kFend = 0xC0;
inline constexpr uint8_t kFesc = 0xDB;
inline constexpr uint8_t kTfend = 0xDC;
inline constexpr uint8_t kTfesc = 0xDD;

enum class KissCommand : uint8_t {
  Data = 0,
  TxDelay = 1,
  Persistence = 2,
  SlotTime = 3,
  TxTail = 4,
  FullDuplex = 5,
  SetHardware = 6,
};

// The largest payload the deframer keeps by default: an AX.25 frame of the
// largest size this layer takes.
inline constexpr std::size_t kKissMaxPayload = kMaxFrame;

// One frame on the wire: FEND, the type byte, the escaped payload, FEND.
std::string KissEncode(uint8_t port, KissCommand command, std::string_view payload);
// A data frame carrying an encoded AX.25 frame.
inline std::string KissData(uint8_t port, std::string_view ax25) {
  return KissEncode(port, KissCommand::Data, ax25);
}
// A parameter command with its one byte (TXDELAY, P, SLOTTIME, TXTAIL,
// FULLDUPLEX).
inline std::string KissParam(uint8_t port, KissCommand command, uint8_t value) {
  char b = static_cast<char>(value);
  return KissEncode(port, command, std::string_view(&b, 1));
}

class KissDeframer {
 public:
  explicit KissDeframer(std::size_t max_payload = kKissMaxPayload) : max_(max_payload) {}

  // Takes one byte.  True when it completed a frame; the frame's fields
  // are valid until the next call.
  bool Push(uint8_t byte);

  uint8_t port() const { return type_ >> 4; }
  KissCommand command() const { return static_cast<KissCommand>(type_ & 0x0F); }
  uint8_t type() const { return type_; }
  std::string_view payload() const { return payload_; }

  // A new connection: the frame being received is forgotten and bytes are
  // skipped up to the next FEND again.  Counters stay.
  void Reset();

  // Counters since construction.
  long frames = 0;       // frames handed out
  long too_long = 0;     // frames dropped for their length
  long bad_escapes = 0;  // FESC followed by a byte other than TFEND or TFESC
  long aborted = 0;      // frames dropped for a FESC right before FEND

 private:
  const std::size_t max_;
  bool synced_ = false;  // a FEND has been seen
  bool escape_ = false;
  bool overflow_ = false;
  bool have_type_ = false;
  uint8_t type_ = 0;
  std::string buf_;
  std::string payload_;
};

}  // namespace vorn::ax25
