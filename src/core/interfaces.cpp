// ATTACH lines: each describes one TNC interface, parsed into the next free
// slot of IntfTable.  Messages go to the screen only.
#include "core/interfaces.h"

#include <cmath>
#include <cstdlib>

#include "core/globals.h"
#include "core/helpers.h"
#include "links/drivers.h"
#include "platform/platform.h"

namespace vorn {

namespace {

void Say(std::string_view text) { Plat().screen->WriteLn(text); }

// A decimal real as the run-time reads one: an optional sign, digits, an
// optional fraction and an optional exponent, nothing else.
bool ReadReal(const std::string& t, double* value) {
  // The whole text is checked before strtod, so "9600X", ".5" and "1E" are rejected while "1." and
  // "2.5e3" are accepted.
  std::size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && IsDigit(t[i])) ++i, ++digits;
  if (digits == 0) return false;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && IsDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && IsDigit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != n) return false;
  *value = std::strtod(t.c_str(), nullptr);
  return true;
}

}  // namespace

int16_t AttachParam16(std::string_view key, std::string_view line) {
  double v = AttachParam(key, line);
  // An exponent too large to represent gives infinity, which is returned as 0 like any other
  // non-number.
  if (!std::isfinite(v)) return 0;
  // The value is truncated toward zero: 2.9 gives 2 and -1.5 gives -1. The -1 for a missing key
  // passes through unchanged.
  v = std::trunc(v);
  if (v < -32768.0 || v > 32767.0) return 0;
  return static_cast<int16_t>(v);
}

namespace {

bool Has(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

// The file name behind "AUTOEXEC=" or "AUTOSHUT=": at most 64 characters,
// cut before its first blank.
void FileParam(std::string_view key, std::string_view line, BText<64>& field) {
  // Here the key is searched as given, with case significant. When it is absent, the field keeps
  // its earlier value.
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return;
  std::string_view name = line.substr(at + key.size());
  name = name.substr(0, 64);
  name = name.substr(0, name.find(' '));
  field = name;
}

const char* TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

}  // namespace

// Both texts are upper-cased, so the key is found regardless of case, and only its first
// occurrence counts. For example, with "BAUD=9600 USERS=4" and key "USERS", the text after the key
// is "=4"; the "=" is dropped and 4 is returned.
double AttachParam(std::string_view key, std::string_view line) {
  std::string up = Upper(line);
  std::size_t at = up.find(Upper(key));
  if (at == std::string::npos) return -1;
  std::size_t j = at + key.size();
  if (j >= up.size()) return 0;
  std::string text = up.substr(j);
  text = text.substr(0, text.find(' '));
  if (!text.empty() && (text[0] == '=' || text[0] == ':')) text.erase(0, 1);
  double v = 0;
  return ReadReal(text, &v) ? v : 0;
}

bool MbbiosPresent(int16_t port) {
  // Port 0 means "not initialised": there is no device to ask.
  if (port < 1) return false;
  // Ports are numbered from 1 here but from 0 in the platform's serial layer.
  return Plat().serial->Present(port - 1);
}

// The byte combines a speed code in the top three bits, parity bits 0x08 or 0x18, stop bit 0x04
// and a data-length code 0x02 or 0x03. Because the data code is never 0, a valid set never yields
// 0, so 0 can mean "unsupported". For example, 9600 baud, N, 8 data bits, 1 stop bit gives 0xE0 |
// 0x03 = 0xE3.
uint8_t SerialParams(int baud, char parity, int data_bits, int stop_bits) {
  uint8_t speed;
  switch (baud) {
    case 110:
      speed = 0x00;
      break;
    case 150:
      speed = 0x20;
      break;
    case 300:
      speed = 0x40;
      break;
    case 600:
      speed = 0x60;
      break;
    case 1200:
      speed = 0x80;
      break;
    case 2400:
      speed = 0xA0;
      break;
    case 4800:
      speed = 0xC0;
      break;
    case 9600:
      speed = 0xE0;
      break;
    default:
      return 0;
  }
  uint8_t par;
  switch (parity >= 'a' && parity <= 'z' ? parity - 32 : parity) {
    case 'N':
      par = 0x00;
      break;
    case 'O':
      par = 0x08;
      break;
    case 'E':
      par = 0x18;
      break;
    default:
      return 0;
  }
  uint8_t stop;
  switch (stop_bits) {
    case 1:
      stop = 0x00;
      break;
    case 2:
      stop = 0x04;
      break;
    default:
      return 0;
  }
  uint8_t data;
  switch (data_bits) {
    case 7:
      data = 0x02;
      break;
    case 8:
      data = 0x03;
      break;
    default:
      return 0;
  }
  return static_cast<uint8_t>(speed | par | stop | data);
}

bool InitSerialPort(int16_t port, int baud, char parity, int data_bits, int stop_bits) {
  uint8_t lcr = SerialParams(baud, parity, data_bits, stop_bits);
  if (lcr == 0) return false;
  // Port 0 skips the hardware set-up, yet valid parameters still return true.
  if (port != 0) Plat().serial->Init(port - 1, lcr);
  return true;
}

bool AttachInterface(std::string line) {
  // Slots are numbered 1..4. IntfCount is not raised here; the caller does that after a success.
  int n = IntfCount + 1;
  if (n > 4) {
    Say("Error:  Too many interfaces already in use.");
    return false;
  }
  // The slot and the two vectors are filled in a draft and stored only when
  // the line is accepted: a rejected line leaves no trace.
  AttachDraft draft;
  draft.rec = IntfTable[n];
  draft.drsi_vector = DrsiVector;
  draft.bpq_vector = BpqVector;
  IntfRec& rec = draft.rec;

  // The name is the first blank-delimited word. A line with no blank becomes a name only, leaving
  // no text in which to find a driver type.
  std::size_t blank = line.find(' ');
  rec.Name = std::string_view(line).substr(0, blank);
  line.erase(0, blank == std::string::npos ? line.size() : blank + 1);

  int rows = 0;
  const Driver* const* drivers = AllDrivers(&rows);
  const Driver* driver = nullptr;
  // Driver types are matched as substrings, and the loop does not stop early, so the last matching
  // driver wins.
  for (int i = 0; i < rows; ++i)
    if (Has(line, drivers[i]->type)) driver = drivers[i];
  if (driver == nullptr) {
    Say("Error: TYPE= parameter missing or invalid.");
    return false;
  }
  rec.Kind = driver->kind;
  if (!driver->attach_params(draft, line)) return false;
  int16_t users = AttachParam16("USERS", line);
  // A missing USERS= defaults to 10, but USERS= with no number reads as 0 and is rejected.
  if (users == -1) users = 10;
  if (users < 1 || users > 10) {
    Say("Error: USERS= not specified correctly");
    return false;
  }
  rec.MaxUsers = users;
  // DELETEON or DELETEOFF counts only when no number follows it. DELETEOFF is checked second, so
  // it wins when both are present.
  if (AttachParam16("DELETEON", line) == 0) rec.RemoteDelete = true;
  if (AttachParam16("DELETEOFF", line) == 0) rec.RemoteDelete = false;
  FileParam("AUTOEXEC=", line, rec.AutoexecFile);
  FileParam("AUTOSHUT=", line, rec.AutoshutFile);

  const std::string common[3] = {
      "AUTOEXEC filename = " + rec.AutoexecFile,
      "AUTOSHUT filename = " + rec.AutoshutFile,
      std::string("DELETEON is ") + TrueFalse(rec.RemoteDelete),
  };
  // The driver gets the three common lines together with the draft, and may still refuse the line
  // at this point.
  if (!driver->attached(draft, common)) return false;
  // The slot, both vectors and the radio factory are committed only now, after every check has
  // passed.
  IntfTable[n] = rec;
  DrsiVector = draft.drsi_vector;
  BpqVector = draft.bpq_vector;
  KeepRadioFactory(static_cast<int16_t>(n), std::move(draft.radio), draft.tnc_call);
  return true;
}

}  // namespace vorn
