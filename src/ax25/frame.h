// AX.25 frames: the address field, the control field and the PID, encoded
// and decoded.  Pure code, no state; the KISS layer (kiss.h) carries the
// bytes, which never include the flags or the frame check sequence.
//
// FRAME LAYOUT
//   address  7 bytes per address: the destination, the source, then 0 to 8
//            digipeaters.  Bytes 0-5 the call sign, ASCII shifted left by
//            one, padded with spaces; byte 6 the SSID byte:
//              bit 7    destination and source: the command/response bit;
//                       a digipeater: has-been-repeated (H)
//              bits 6-5 reserved, sent as 1, ignored when read
//              bits 4-1 SSID 0-15
//              bit 0    1 on the last address, else 0
//   control  modulo 8: one byte for every frame
//              I   N(R)<<5 | P<<4 | N(S)<<1 | 0
//              S   N(R)<<5 | P/F<<4 | SS<<2 | 01   (RR 00, RNR 01, REJ 10, SREJ 11)
//              U   mmm<<5 | P/F<<4 | mm<<2 | 11
//            modulo 128: I and S frames take two bytes
//              I   N(S)<<1 | 0,        N(R)<<1 | P
//              S   0000 SS 01,         N(R)<<1 | P/F
//            U frames keep one byte.  The modulo is a property of the link
//            (SABM: 8, SABME: 128), not of the frame, so the decoder is
//            told which to read.
//   PID      one byte after the control field of I and UI frames (F0: no
//            layer 3)
//   info     the rest: I, UI, FRMR, XID, TEST
//
// COMMAND OR RESPONSE
//   destination C bit 1 and source C bit 0: a command; 0 and 1: a response.
//   Both equal is the older protocol version, read as a command.
//
// U FRAMES (control byte without P/F)
//   SABME 6F  SABM 2F  DISC 43  DM 0F  UA 63  FRMR 87  UI 03  XID AF  TEST E3
//
// A decoded frame is well formed as far as this layer can tell: call signs
// of 1 to 6 letters and digits (spaces only after them), at most eight
// digipeaters, an address field that ends on a 7-byte boundary, a control
// field and PID that are present, and no more than kMaxInfo bytes of
// information.  Anything else is refused with a reason for the log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::ax25 {

inline constexpr int kMaxDigis = 8;
inline constexpr std::size_t kAddressLen = 7;
inline constexpr std::size_t kMaxAddressField = kAddressLen * (2 + kMaxDigis);  // 70
// The largest information field taken from the air (an I frame's N1 may be
// negotiated up to this); the frame limits below follow from it.
inline constexpr std::size_t kMaxInfo = 2048;
inline constexpr std::size_t kMaxFrame = kMaxAddressField + 2 + 1 + kMaxInfo;
inline constexpr uint8_t kPidNoLayer3 = 0xF0;

// A station address: up to six letters and digits and an SSID.
struct Callsign {
  std::array<char, 7> call{};  // NUL-terminated
  uint8_t ssid = 0;

  // "CALL" or "CALL-n"; false (and *out unchanged) for anything else.
  // Lower-case letters are taken as upper case.
  static bool Parse(std::string_view text, Callsign* out);
  std::string Text() const;
  bool Empty() const { return call[0] == 0; }
  friend bool operator==(const Callsign& a, const Callsign& b) {
    return a.call == b.call && a.ssid == b.ssid;
  }
};

enum class FrameType : uint8_t {
  I,
  RR,
  RNR,
  REJ,
  SREJ,
  SABME,
  SABM,
  DISC,
  DM,
  UA,
  FRMR,
  UI,
  XID,
  TEST,
  Unknown,  // a U frame with a control byte not listed above
};
const char* FrameTypeName(FrameType t);
inline bool IsSupervisory(FrameType t) { return t >= FrameType::RR && t <= FrameType::SREJ; }

struct Frame {
  Callsign dest;
  Callsign src;
  std::array<Callsign, kMaxDigis> digis{};
  std::array<bool, kMaxDigis> repeated{};  // has-been-repeated bits
  int ndigis = 0;
  bool command = true;  // else a response
  bool legacy = false;  // both C bits equal (older version); read as a command
  FrameType type = FrameType::UI;
  bool pf = false;             // poll (command) or final (response)
  uint8_t ns = 0;              // I frames
  uint8_t nr = 0;              // I and S frames
  uint8_t pid = kPidNoLayer3;  // I and UI frames
  uint8_t control = 0;         // the first control byte as received (for FRMR and logs)
  std::string info;

  // True when every digipeater in the path has repeated the frame: only
  // then has it reached its destination.
  bool Delivered() const;
};

// The frame as bytes (no flags, no FCS).  I and S frames are written for
// the given modulo (8 or 128).
std::string EncodeFrame(const Frame& f, int modulo);

// Reads a frame.  `modulo` says how I and S frames are read; U frames read
// the same under either.  On failure returns false with a short reason in
// *why (when given); *out is then unspecified.
bool DecodeFrame(std::string_view bytes, int modulo, Frame* out, std::string* why = nullptr);

// A one-line picture of a frame for logs and monitors:
//   "N0AAA>N0BBB,DIGI1*,DIGI2 I cmd P NS=3 NR=5 len=40"
std::string Describe(const Frame& f);

}  // namespace vorn::ax25
