// The byte-wise transport shared by the packet switch and the adapter
// driver: DED host-mode frames (see tnc.h) moved one byte per driver call.
//
// DRIVER CALLS (a software interrupt on the PC; a byte stream here, see
// ByteStreams in platform/platform.h).  Only AH and AL are set.
//   receive poll  AH = 00h, AL = 00h  ->  AH = 01h: a byte was waiting, in AL;
//                                         any other AH: nothing waiting
//   send byte     AH = 01h, AL = byte ->  AH = 01h: the byte was not taken
// The channel travels inside the frame; the calls name no port or channel.
//
// The two members differ in their parameters only (StreamMember); the
// switch also flushes one byte after an error message, the adapter does not.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace vorn {

struct StreamMember {
  const uint8_t& vector;  // the software interrupt (BpqVector, DrsiVector)
  const uint16_t& retry;  // receive polls per byte (BpqRetry, PcpaRetry)
  const char* timeout_line;
  const char* send_error_line;  // followed by the refused byte as a character
  const char* echo_error_line;  // followed by "<echo> <> CONCH=<channel>"
  const char* code_error_line;  // followed by the code
  const char* busy_line;
  bool flush_after_error;
};

// How long one receive poll waits in the kernel for a byte (it returns as
// soon as one is there), and the same for the polls of a drain.
inline constexpr int StreamPollWaitUs = 250;
inline constexpr int StreamDrainWaitUs = 50;
// A drain ends after this many empty polls in a row (the poll that brought
// the last byte counts as the first).
inline constexpr int StreamDrainPolls = 5000;
// A driver that never stops talking: a drain gives up after this many bytes,
// and a text answer (codes 1 to 5) that never brings its NUL after this many.
inline constexpr int StreamMaxDrainBytes = 65536;
inline constexpr int StreamMaxTextBytes = 4096;

uint8_t StreamIn(const StreamMember& m);
void StreamOut(const StreamMember& m, uint8_t byte);
void StreamSendText(const StreamMember& m, std::string_view text);
void StreamDrain(const StreamMember& m);
void StreamFlush(const StreamMember& m);
int16_t StreamTncio(const StreamMember& m, int16_t kind, std::string_view data, Text& response);

}  // namespace vorn
