/*
 * Converts AX.25 frames between Frame values and byte strings, parses and prints call signs, and
 * renders one-line log pictures of frames. EncodeFrame writes each address through PutAddress,
 * then the control byte or bytes for the type and modulo, then the PID and the information.
 * DecodeFrame finds where the address field ends, checks each address with GetAddress, classifies
 * the control field by its low bits, and refuses malformed input through Fail with a reason. The
 * kUKinds table serves both directions for U frames, and no state is kept between calls.
 */
#include "ax25/frame.h"

namespace vorn::ax25 {

namespace {

bool CallChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The U frame control bytes, P/F masked out.
struct UKind {
  uint8_t control;
  FrameType type;
};
// The entries are distinct, so looking up by type (encode) or by masked control byte (decode)
// finds at most one match.
constexpr UKind kUKinds[] = {
    {0x6F, FrameType::SABME}, {0x2F, FrameType::SABM}, {0x43, FrameType::DISC},
    {0x0F, FrameType::DM},    {0x63, FrameType::UA},   {0x87, FrameType::FRMR},
    {0x03, FrameType::UI},    {0xAF, FrameType::XID},  {0xE3, FrameType::TEST},
};

uint8_t UControl(FrameType t) {
  for (const UKind& k : kUKinds)
    if (k.type == t) return k.control;
  // Types missing from the table get 0x03, the UI byte; EncodeFrame calls this only for U types
  // other than Unknown, and all of those are listed.
  return 0x03;
}

void PutAddress(std::string* out, const Callsign& c, bool bit7, bool last) {
  std::size_t n = 0;
  // Shifting each character left by one keeps bit 0 free for the extension bit, e.g. 'A' (0x41)
  // becomes 0x82; the NUL ends the call early.
  for (; n < 6 && c.call[n] != 0; ++n) out->push_back(static_cast<char>(c.call[n] << 1));
  for (; n < 6; ++n) out->push_back(static_cast<char>(' ' << 1));
  // Example: SSID 5, last address, bit 7 set gives 0x60|0x0A|0x01|0x80 = 0xEB.
  uint8_t b = static_cast<uint8_t>(0x60 | ((c.ssid & 0x0F) << 1) | (last ? 1 : 0) | (bit7 ? 0x80 : 0));
  out->push_back(static_cast<char>(b));
}

// Reads one address of 7 bytes; false when the call sign is not 1-6 letters
// and digits followed by spaces, or a shifted byte carries the extension bit.
bool GetAddress(const uint8_t* p, Callsign* c, bool* bit7) {
  Callsign r;
  bool ended = false;
  int len = 0;
  for (int i = 0; i < 6; ++i) {
    // A call byte with bit 0 set would read as an address-field end, so it is refused.
    if (p[i] & 1) return false;
    char ch = static_cast<char>(p[i] >> 1);
    // Spaces are padding: once one is seen, any later letter or digit fails at the next check.
    if (ch == ' ') {
      ended = true;
      continue;
    }
    if (ended || !CallChar(ch)) return false;
    r.call[len++] = ch;
  }
  // Six spaces leave an empty call, which is refused.
  if (len == 0) return false;
  r.ssid = (p[6] >> 1) & 0x0F;
  *bit7 = (p[6] & 0x80) != 0;
  *c = r;
  return true;
}

// Returns false so callers can write `return Fail(...)`; why may be null.
bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

// Example: "q1bbb-1" gives "Q1BBB", SSID 1; "-07" reads as 7, while "-16", "-" and "-123" fail.
// The result is built locally, so *out changes only on success.
bool Callsign::Parse(std::string_view text, Callsign* out) {
  Callsign r;
  std::size_t dash = text.find('-');
  std::string_view base = text.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    char ch = base[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!CallChar(ch)) return false;
    r.call[i] = ch;
  }
  if (dash != std::string_view::npos) {
    std::string_view s = text.substr(dash + 1);
    if (s.empty() || s.size() > 2) return false;
    int v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    if (v > 15) return false;
    r.ssid = static_cast<uint8_t>(v);
  }
  *out = r;
  return true;
}

std::string Callsign::Text() const {
  std::string s(call.data());
  // SSID 0 is left out: "Q1AAA", but "Q1BBB-1".
  if (ssid != 0) s += "-" + std::to_string(ssid);
  return s;
}

const char* FrameTypeName(FrameType t) {
  switch (t) {
    case FrameType::I:
      return "I";
    case FrameType::RR:
      return "RR";
    case FrameType::RNR:
      return "RNR";
    case FrameType::REJ:
      return "REJ";
    case FrameType::SREJ:
      return "SREJ";
    case FrameType::SABME:
      return "SABME";
    case FrameType::SABM:
      return "SABM";
    case FrameType::DISC:
      return "DISC";
    case FrameType::DM:
      return "DM";
    case FrameType::UA:
      return "UA";
    case FrameType::FRMR:
      return "FRMR";
    case FrameType::UI:
      return "UI";
    case FrameType::XID:
      return "XID";
    case FrameType::TEST:
      return "TEST";
    case FrameType::Unknown:
      return "U?";
  }
  return "?";
}

bool Frame::Delivered() const {
  // With no digipeaters the frame counts as delivered.
  for (int i = 0; i < ndigis; ++i)
    if (!repeated[i]) return false;
  return true;
}

std::string EncodeFrame(const Frame& f, int modulo) {
  std::string out;
  // The count is clamped to 0..8 so a bad ndigis can neither underflow nor overrun the arrays.
  int nd = f.ndigis < 0 ? 0 : (f.ndigis > kMaxDigis ? kMaxDigis : f.ndigis);
  out.reserve(kAddressLen * (2 + nd) + 3 + f.info.size());
  // The C bits are written 1/0 for a command and 0/1 for a response; the older equal-bits form is
  // never produced.
  PutAddress(&out, f.dest, f.command, false);
  PutAddress(&out, f.src, !f.command, nd == 0);
  for (int i = 0; i < nd; ++i) PutAddress(&out, f.digis[i], f.repeated[i], i == nd - 1);

  const uint8_t pf = f.pf ? 1 : 0;
  bool with_pid = false;
  if (f.type == FrameType::I || IsSupervisory(f.type)) {
    uint8_t ss = 0;
    if (f.type == FrameType::RNR) ss = 1;
    if (f.type == FrameType::REJ) ss = 2;
    if (f.type == FrameType::SREJ) ss = 3;
    if (modulo == 128) {
      if (f.type == FrameType::I) {
        out.push_back(static_cast<char>((f.ns & 0x7F) << 1));
      } else {
        out.push_back(static_cast<char>(ss << 2 | 1));
      }
      out.push_back(static_cast<char>((f.nr & 0x7F) << 1 | pf));
    } else if (f.type == FrameType::I) {
      // Any modulo other than 128 is written as modulo 8. Example: N(S)=3, N(R)=5, P set gives
      // 0xA0|0x10|0x06 = 0xB6.
      out.push_back(static_cast<char>((f.nr & 7) << 5 | pf << 4 | (f.ns & 7) << 1));
    } else {
      out.push_back(static_cast<char>((f.nr & 7) << 5 | pf << 4 | ss << 2 | 1));
    }
    with_pid = f.type == FrameType::I;
  } else {
    // An Unknown frame re-emits its received control byte with P/F replaced by pf, so it
    // round-trips.
    uint8_t c = f.type == FrameType::Unknown ? static_cast<uint8_t>(f.control & ~0x10) : UControl(f.type);
    out.push_back(static_cast<char>(c | pf << 4));
    with_pid = f.type == FrameType::UI;
  }
  if (with_pid) out.push_back(static_cast<char>(f.pid));
  out += f.info;
  return out;
}

bool DecodeFrame(std::string_view bytes, int modulo, Frame* out, std::string* why) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n > kMaxFrame) return Fail(why, "frame too long");
  // The address field ends at the first SSID byte with bit 0 set.
  std::size_t end = 0;
  // Only the SSID bytes (6, 13, 20, ... up to 69) are tested. Example: bit 0 set at byte 13 gives
  // end 14, i.e. no digipeaters.
  for (std::size_t i = kAddressLen - 1; i < n && i < kMaxAddressField; i += kAddressLen) {
    if (p[i] & 1) {
      end = i + 1;
      break;
    }
  }
  if (end == 0) {
    if (n < 2 * kAddressLen) return Fail(why, "frame too short");
    return Fail(why, "address field not ended within ten addresses");
  }
  // An end of 7 means only a destination was present.
  if (end < 2 * kAddressLen) return Fail(why, "address field ends after the destination");
  Frame f;
  bool c_dest = false, c_src = false;
  if (!GetAddress(p, &f.dest, &c_dest)) return Fail(why, "bad destination address");
  if (!GetAddress(p + kAddressLen, &f.src, &c_src)) return Fail(why, "bad source address");
  // The scan stops before byte 70, so end is at most 70 and ndigis at most 8.
  f.ndigis = static_cast<int>(end / kAddressLen) - 2;
  for (int i = 0; i < f.ndigis; ++i) {
    bool h = false;
    if (!GetAddress(p + kAddressLen * (2 + i), &f.digis[i], &h)) return Fail(why, "bad digipeater address");
    f.repeated[i] = h;
  }
  f.legacy = c_dest == c_src;
  // Destination C set with source clear is a command, the reverse a response; equal bits count as
  // a command.
  f.command = f.legacy || c_dest;

  std::size_t at = end;
  if (at >= n) return Fail(why, "no control field");
  const uint8_t c0 = p[at];
  f.control = c0;
  if ((c0 & 3) == 3) {  // U frame: one byte whatever the modulo
    ++at;
    f.pf = (c0 & 0x10) != 0;
    f.type = FrameType::Unknown;
    for (const UKind& k : kUKinds)
      if (k.control == (c0 & ~0x10)) f.type = k.type;
    if (f.type == FrameType::UI) {
      if (at >= n) return Fail(why, "UI frame without PID");
      f.pid = p[at++];
    }
  } else {
    const bool is_i = (c0 & 1) == 0;
    if (modulo == 128) {
      if (at + 1 >= n) return Fail(why, "control field cut short");
      const uint8_t c1 = p[at + 1];
      f.pf = (c1 & 1) != 0;
      f.nr = c1 >> 1;
      if (is_i) {
        f.ns = c0 >> 1;
      } else if (c0 & 0xF0) {
        return Fail(why, "bad supervisory control field");
      }
      at += 2;
    } else {
      f.pf = (c0 & 0x10) != 0;
      f.nr = c0 >> 5;
      // Example: 0xB6 reads back as N(R)=5, P/F set, N(S)=3.
      if (is_i) f.ns = (c0 >> 1) & 7;
      ++at;
    }
    if (is_i) {
      f.type = FrameType::I;
      if (at >= n) return Fail(why, "I frame without PID");
      f.pid = p[at++];
    } else {
      static constexpr FrameType kS[4] = {FrameType::RR, FrameType::RNR, FrameType::REJ, FrameType::SREJ};
      f.type = kS[(c0 >> 2) & 3];
    }
  }
  // at never passes n here, so the subtraction cannot wrap.
  if (n - at > kMaxInfo) return Fail(why, "information field too long");
  f.info.assign(bytes.substr(at));
  *out = std::move(f);
  return true;
}

std::string Describe(const Frame& f) {
  std::string s = f.src.Text() + ">" + f.dest.Text();
  for (int i = 0; i < f.ndigis; ++i) s += "," + f.digis[i].Text() + (f.repeated[i] ? "*" : "");
  s += " ";
  s += FrameTypeName(f.type);
  s += f.command ? " cmd" : " res";
  // The same bit is shown as P on a command and F on a response.
  if (f.pf) s += f.command ? " P" : " F";
  if (f.type == FrameType::I) s += " NS=" + std::to_string(f.ns);
  if (f.type == FrameType::I || IsSupervisory(f.type)) s += " NR=" + std::to_string(f.nr);
  if (!f.info.empty()) s += " len=" + std::to_string(f.info.size());
  return s;
}

}  // namespace vorn::ax25
