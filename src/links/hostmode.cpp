/*
 * Builds host-mode request and response frames and reads them back one byte at a time; each
 * decoder is a small state machine that keeps its fields until a frame is complete.
 */
#include "links/hostmode.h"

namespace vorn {

std::string EncodeRequest(uint8_t channel, uint8_t kind, std::string_view data) {
  data = data.substr(0, MaxFrameData);
  std::string f;
  f.reserve(3 + data.size());
  f.push_back(static_cast<char>(channel));
  f.push_back(static_cast<char>(kind));
  // The length byte holds size - 1, so 256 bytes give 255; the cut above keeps the length within
  // one byte.
  f.push_back(static_cast<char>(data.empty() ? 0 : data.size() - 1));
  f.append(data);
  return f;
}

std::string EncodeResponse(uint8_t channel, uint8_t code, std::string_view text) {
  std::string a;
  a.push_back(static_cast<char>(channel));
  a.push_back(static_cast<char>(code));
  if (code == 0) return a;
  if (IsTextCode(code)) {
    a.append(text);
    a.push_back('\0');
    return a;
  }
  // A block always has at least one byte because its length byte means count - 1. An empty text
  // goes out as one blank, and "AB" with code 7 goes out as channel, 7, 1, 'A', 'B'.
  std::string_view block = text.empty() ? std::string_view(" ") : text.substr(0, MaxFrameData);
  a.push_back(static_cast<char>(block.size() - 1));
  a.append(block);
  return a;
}

bool ResponseDecoder::Feed(uint8_t byte) {
  if (stage_ == Stage::Done) Reset();
  switch (stage_) {
    case Stage::Channel:
      channel_ = byte;
      stage_ = Stage::Code;
      return false;
    case Stage::Code:
      code_ = byte;
      if (code_ == 0) {
        stage_ = Stage::Done;
        return true;
      }
      stage_ = IsTextCode(code_) ? Stage::Chars : Stage::Length;
      return false;
    case Stage::Chars:
      if (byte == 0) {
        stage_ = Stage::Done;
        return true;
      }
      body_.push_back(static_cast<char>(byte));
      return false;
    case Stage::Length:
      // A length byte of 0 means one byte, and 255 means 256.
      need_ = byte + 1;
      stage_ = Stage::Block;
      return false;
    case Stage::Block:
      body_.push_back(static_cast<char>(byte));
      if (--need_ > 0) return false;
      stage_ = Stage::Done;
      return true;
    case Stage::Done:
      break;
  }
  return false;
}

bool RequestDecoder::Feed(uint8_t byte) {
  switch (stage_) {
    case 0:
      channel = byte;
      stage_ = 1;
      return false;
    case 1:
      kind = byte;
      stage_ = 2;
      return false;
    case 2:
      need_ = byte + 1;
      // The previous frame's data is kept until the length byte of the next frame arrives.
      data.clear();
      stage_ = 3;
      return false;
    default:
      data.push_back(static_cast<char>(byte));
      if (--need_ > 0) return false;
      stage_ = 0;
      return true;
  }
}

}  // namespace vorn
