/*
 * Turns AGW frames into a 36-byte header plus data, and turns a byte stream back into frames one
 * byte at a time. EncodeAgw fills a zeroed header with port, kind, PID, both calls and the
 * little-endian data length, then appends the data. AgwDecoder::Feed gathers header bytes, has
 * Header check them and set up frame_, then appends data bytes up to the announced length; frame_
 * is reused, so a returned frame stays valid only until the next Feed.
 */
#include "links/agw_frame.h"

namespace vorn {

namespace {

void PutCall(std::string& out, std::size_t at, std::string_view call) {
  // Cut to kAgwMaxCall so that at least one NUL of the zeroed field always follows the call.
  call = call.substr(0, kAgwMaxCall);
  for (std::size_t i = 0; i < call.size(); ++i) out[at + i] = call[i];
}

void Put32(std::string& out, std::size_t at, uint32_t v) {
  // Least significant byte first: 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The call in a 10-byte field: up to its first NUL.  False when a byte
// before the NUL is not printable ASCII.
bool GetCall(const uint8_t* field, std::string* call) {
  call->clear();
  for (std::size_t i = 0; i < kAgwCallField && field[i] != 0; ++i) {
    if (field[i] < 0x20 || field[i] > 0x7E) return false;
    call->push_back(static_cast<char>(field[i]));
  }
  return true;
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string EncodeAgw(const AgwFrame& f) {
  return EncodeAgw(f.kind, f.port, f.call_from, f.call_to, f.data, f.pid);
}

std::string EncodeAgw(char kind, uint8_t port, std::string_view call_from, std::string_view call_to,
                      std::string_view data, uint8_t pid) {
  std::string out(kAgwHeaderSize, '\0');
  out[0] = static_cast<char>(port);
  out[4] = kind;
  out[6] = static_cast<char>(pid);
  PutCall(out, 8, call_from);
  PutCall(out, 18, call_to);
  Put32(out, 28, static_cast<uint32_t>(data.size()));
  out.append(data);
  return out;
}

uint32_t AgwNumber(std::string_view data, std::size_t at) {
  if (data.size() < at + 4) return 0;
  uint32_t v = 0;
  // Shifts the bytes in from the highest down, so 2C 01 00 00 gives 0x12C, that is 300.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[at + i]);
  return v;
}

void AgwDecoder::Reset() {
  have_ = 0;
  length_ = 0;
  in_data_ = false;
  error_.clear();
}

AgwDecoder::Status AgwDecoder::Feed(uint8_t byte) {
  // Once in error, every byte is refused until Reset.
  if (!error_.empty()) return Error;
  if (in_data_) {
    frame_.data.push_back(static_cast<char>(byte));
    if (frame_.data.size() < length_) return More;
    in_data_ = false;
    return Frame;
  }
  // have_ goes back to 0 as soon as the 36th byte arrives, so header_ is never overrun.
  header_[have_++] = byte;
  if (have_ < kAgwHeaderSize) return More;
  have_ = 0;
  return Header();
}

AgwDecoder::Status AgwDecoder::Header() {
  length_ = AgwNumber(std::string_view(reinterpret_cast<const char*>(header_), kAgwHeaderSize), 28);
  const uint8_t kind = header_[4];
  if (!IsLetter(kind)) {
    error_ = "a frame of kind " + std::to_string(kind) + ", not a letter";
    return Error;
  }
  // The length is checked before anything is kept for the data.
  if (length_ > max_data_) {
    error_ = "a '" + std::string(1, static_cast<char>(kind)) + "' frame announcing " +
             std::to_string(length_) + " bytes of data (at most " + std::to_string(max_data_) + ")";
    return Error;
  }
  // Calls are read only after kind and length have passed.
  if (!GetCall(header_ + 8, &frame_.call_from) || !GetCall(header_ + 18, &frame_.call_to)) {
    error_ = "a '" + std::string(1, static_cast<char>(kind)) + "' frame with an unprintable call";
    return Error;
  }
  frame_.port = header_[0];
  frame_.kind = static_cast<char>(kind);
  frame_.pid = header_[6];
  frame_.data.clear();
  // The reserve is bounded by max_data_, because the length was checked above.
  frame_.data.reserve(length_);
  // A frame with no data is complete with its header; otherwise in_data_ makes Feed collect
  // length_ bytes.
  if (length_ == 0) return Frame;
  in_data_ = true;
  return More;
}

}  // namespace vorn
