// Host-mode frames: the pure encoder and decoders shared by every transport
// (a TNC on a serial port, the packet switch, the adapter driver), the
// in-process TNC and the emulator's firmware.
//
// REQUEST FRAME (host to TNC)
//   OFFSET  SIZE  FIELD
//      0      1   channel: 0 the TNC's own (commands, unproto), 1.. users
//      1      1   kind: 0 information for the channel, 1 a command
//      2      1   length of the data - 1
//      3    1-256 data
// RESPONSE FRAME (TNC to host)
//      0      1   channel
//      1      1   code (TncRc 0..7)
//   code 0:     nothing more
//   codes 1-5:  a text, ended by a NUL that is not part of it
//   codes 6, 7: length - 1, then that many bytes plus one (1..256)
//
// The decoders take one byte at a time, as a transport receives them, and
// keep everything the frame says; the limits a transport applies (texts
// cut at 255 characters, answers that never end) stay with the transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Results of a host-mode transaction (tncio): the response codes of the
// TNC, then the failures of the transports.
enum TncRc : int16_t {
  RcNothing = 0,        // nothing waiting, or the command was done
  RcMessage = 1,        // a text for the sysop: the answer to a command
  RcError = 2,          // an error text ("TNC BUSY", "CHANNEL NOT CONNECTED" ...)
  RcLinkStatus = 3,     // "(n) CONNECTED to CALL" and the like
  RcMonitor = 4,        // a monitored frame, header only
  RcMonitorHeader = 5,  // a monitored frame's header; its data follows as 6
  RcMonitorData = 6,    // a monitored frame's data
  RcUserData = 7,       // a block of a connected user's data
  RcNothingSent = 8,    // an empty request: nothing was sent
  RcWrongChannel = 9,   // the answer carried another channel
  RcBadCode = 10,       // the answer carried a code above 7
  RcTimeout = 15,       // the TNC did not answer in time
};
// Results from this on ask the caller for the hardware reset.
inline constexpr int16_t RcResetFrom = 11;

inline constexpr uint8_t KindInfo = 0;
inline constexpr uint8_t KindCommand = 1;
inline constexpr std::size_t MaxFrameData = 256;

// A request frame; `data` holds 1..256 bytes (more are cut; the caller
// never sends an empty one).
std::string EncodeRequest(uint8_t channel, uint8_t kind, std::string_view data);
// A response frame: a text for codes 1-5 (NUL ended), a block for codes 6
// and above (an empty block is sent as one blank; more than 256 bytes are
// cut), nothing for code 0.
std::string EncodeResponse(uint8_t channel, uint8_t code, std::string_view text = {});

// True for the codes whose frame is a NUL-ended text.
inline bool IsTextCode(int code) { return code >= 1 && code <= 5; }

// Reads response frames byte by byte.
class ResponseDecoder {
 public:
  enum class Stage { Channel, Code, Chars, Length, Block, Done };
  // Takes one byte; true when it completed the frame.  A byte after a
  // complete frame starts the next one.
  bool Feed(uint8_t byte);
  void Reset() { *this = ResponseDecoder(); }

  Stage stage() const { return stage_; }
  int channel() const { return channel_; }  // -1 until read
  int code() const { return code_; }        // -1 until read
  // The text (codes 1-5) or the block (6 and above) so far, without the NUL.
  const std::string& body() const { return body_; }
  // Bytes of the block still to come (codes 6 and above, after the length).
  int block_left() const { return need_; }

 private:
  Stage stage_ = Stage::Channel;
  int channel_ = -1;
  int code_ = -1;
  int need_ = 0;
  std::string body_;
};

// Reads request frames byte by byte (the TNC's side).
class RequestDecoder {
 public:
  // Takes one byte; true when it completed a frame.
  bool Feed(uint8_t byte);
  // Forgets a frame under way (a new host link).
  void Reset() { stage_ = 0; }
  // Position inside the frame: 0 before its first byte.
  int stage() const { return stage_; }
  uint8_t channel = 0;
  uint8_t kind = 0;
  std::string data;

 private:
  int stage_ = 0;
  int need_ = 0;
};

}  // namespace vorn
