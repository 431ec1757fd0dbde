/*
 * Turns a port, command and payload into one escaped KISS frame, and turns a byte stream back into
 * frames through a small state machine. KissDeframer::Push keeps its progress across calls in
 * synced_, escape_, overflow_, have_type_ and buf_. A FEND ends the frame, and a good frame is
 * moved into payload_. Reset clears that progress but leaves the counters.
 */
#include "ax25/kiss.h"

namespace vorn::ax25 {

std::string KissEncode(uint8_t port, KissCommand command, std::string_view payload) {
  std::string out;
  // The size is a guess of one escape per 16 bytes plus two FENDs and the type byte. More escapes
  // just make the string grow.
  out.reserve(payload.size() + payload.size() / 16 + 4);
  out.push_back(static_cast<char>(kFend));
  const uint8_t type = static_cast<uint8_t>((port & 0x0F) << 4 | (static_cast<uint8_t>(command) & 0x0F));
  // Index -1 stands for the type byte, so it is escaped like the payload. For example, port 12
  // with Data gives type 0xC0, which is sent as DB DC.
  for (int i = -1; i < static_cast<int>(payload.size()); ++i) {
    const uint8_t b = i < 0 ? type : static_cast<uint8_t>(payload[static_cast<std::size_t>(i)]);
    if (b == kFend) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfend));
    } else if (b == kFesc) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfesc));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back(static_cast<char>(kFend));
  return out;
}

void KissDeframer::Reset() {
  synced_ = false;
  escape_ = false;
  overflow_ = false;
  have_type_ = false;
  buf_.clear();
}

bool KissDeframer::Push(uint8_t byte) {
  if (byte == kFend) {
    // The flags are read before being cleared, so every exit below leaves a fresh frame state
    // behind.
    const bool dangling = escape_;
    const bool had = have_type_;
    const bool overflow = overflow_;
    escape_ = false;
    overflow_ = false;
    have_type_ = false;
    // The first FEND only synchronises, and any bytes gathered before it are thrown away.
    if (!synced_) {
      synced_ = true;
      buf_.clear();
      return false;
    }
    if (!had) return false;  // FEND FEND: nothing
    if (dangling) {
      ++aborted;
      buf_.clear();
      return false;
    }
    if (overflow) {
      ++too_long;
      buf_.clear();
      return false;
    }
    // The swap hands over the buffer without copying. payload_ changes only when the next frame
    // completes.
    payload_.swap(buf_);
    buf_.clear();
    ++frames;
    return true;
  }
  if (!synced_) return false;
  // A bad escape keeps the byte as it came and only counts it.
  if (escape_) {
    escape_ = false;
    if (byte == kTfend) {
      byte = kFend;
    } else if (byte == kTfesc) {
      byte = kFesc;
    } else {
      ++bad_escapes;
    }
  } else if (byte == kFesc) {
    escape_ = true;
    return false;
  }
  // The first decoded byte after a FEND is the type, even when it arrived escaped.
  if (!have_type_) {
    have_type_ = true;
    type_ = byte;
    return false;
  }
  // Once the limit is reached, further bytes are dropped and the flag makes the closing FEND
  // discard the frame.
  if (buf_.size() >= max_) {
    overflow_ = true;
    return false;
  }
  buf_.push_back(static_cast<char>(byte));
  return false;
}

}  // namespace vorn::ax25
