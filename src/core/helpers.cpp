/*
 * Small text, number, clock, file and console routines, most of them thin calls into the platform
 * layer reached through Plat(). The in-place clean-up functions work on std::string and rebuild or
 * shrink the text they are given. StrToNum and StrToLong share one parser, ReadWhole, and differ
 * only in the range they accept. Each time function reads the clock once, so its fields belong to
 * the same moment. AskKey stays in a loop until it gets an allowed key or the process is asked to
 * stop.
 */
#include "core/helpers.h"

#include <cstdio>

#include "platform/platform.h"

namespace vorn {

void TrimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

void TrimLeft(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  s.erase(0, i);
}

// CRs and LFs are removed wherever they stand, not only at the end: "a\r\nb" becomes "ab".
void StripCRLF(std::string& s) {
  std::string t;
  t.reserve(s.size());
  for (char c : s)
    if (c != 13) t.push_back(c);
  s.clear();
  for (char c : t)
    if (c != 10) s.push_back(c);
}

void TrimNul(std::string& s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
}

void DropControls(std::string& s) {
  // The text is compacted in place, with `out` as the write index. For example, "a", ESC, "b", CR
  // becomes "ab" and CR.
  std::size_t out = 0;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // The cast to unsigned char keeps bytes above 127 from reading as negative and being dropped
    // as controls.
    if ((u < 32 && u != 13 && u != 10) || u == 127) continue;
    s[out++] = c;
  }
  s.resize(out);
}

void UpperStr(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

std::string Upper(std::string_view s) {
  std::string t(s);
  UpperStr(t);
  return t;
}

std::string NumStr(int64_t n) { return std::to_string(n); }

std::string FormatNum(double x, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, x);
  return buf;
}

namespace {

// Reads a whole number as the run-time's Val does; false on any error.
bool ReadWhole(std::string_view s, int64_t* value) {
  // Trailing blanks are removed first, so an all-blank text or a lone sign fails the check on the
  // next step.
  std::string t(s);
  TrimRight(t);
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i >= t.size()) return false;
  int64_t v = 0;
  bool any = false;
  // A sign may come before "$": "-$10" reads as -16. A "$" with no digits fails because `any`
  // stays false.
  if (t[i] == '$') {
    ++i;
    for (; i < t.size(); ++i) {
      char c = t[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        return false;
      v = v * 16 + d;
      // The hexadecimal value is capped at 32 bits on each digit, so a long run of digits fails
      // instead of overflowing. "$FFFFFFFF" becomes -1 after the signed reinterpretation, which
      // both callers then reject.
      if (v > 0xFFFFFFFFLL) return false;
      any = true;
    }
    // A hexadecimal literal is read as a 32-bit pattern.
    if (v > 0x7FFFFFFFLL) v -= 0x100000000LL;
  } else {
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
      // The limit is 2^31, not 2^31-1, so that "-2147483648" is accepted. The check after the loop
      // refuses that magnitude when there is no minus sign.
      if (v > 0x80000000LL) return false;
      any = true;
    }
    if (!neg && v > 0x7FFFFFFFLL) return false;
  }
  if (!any) return false;
  *value = neg ? -v : v;
  return true;
}

}  // namespace

int16_t StrToNum(std::string_view s) {
  int64_t v;
  // For example, "  42 " gives 42, while "40000", "-5" and "12x" all give -1.
  if (!ReadWhole(s, &v) || v < 0 || v > 32767) return -1;
  return static_cast<int16_t>(v);
}

int32_t StrToLong(std::string_view s) {
  int64_t v;
  if (!ReadWhole(s, &v) || v < 0 || v > 0x7FFFFFFFLL) return -1;
  return static_cast<int32_t>(v);
}

void ClockTime(int& h, int& m, int& s, int& hs) {
  DateTime t = Plat().clock->Now();
  h = t.hour;
  m = t.minute;
  s = t.second;
  hs = t.hundredths;
}

std::string TimeHHMM() {
  DateTime t = Plat().clock->Now();
  char buf[8];
  // Taking each field modulo 100 keeps it to two digits, so "HHMM" and its NUL always fit in the
  // 8-byte buffer.
  std::snprintf(buf, sizeof buf, "%02d%02d", t.hour % 100, t.minute % 100);
  return buf;
}

std::string DayText() { return std::to_string(Plat().clock->Now().day); }

int16_t SecOfHour() {
  DateTime t = Plat().clock->Now();
  // The result is 0..3599, which fits in 16 bits.
  return static_cast<int16_t>(t.minute * 60 + t.second);
}

int16_t MinOfDay() {
  DateTime t = Plat().clock->Now();
  // The result is 0..1439.
  return static_cast<int16_t>(t.hour * 60 + t.minute);
}

// The platform takes the date as year, month, day, the reverse of this function's parameter order.
void SetDosDate(int day, int month, int year, bool& ok) { ok = Plat().clock->SetDate(year, month, day); }

void SetDosTime(int hour, int minute, int second, int hundredths, bool& ok) {
  ok = Plat().clock->SetTime(hour, minute, second, hundredths);
}

bool FileExists(std::string_view name) { return Plat().files->Exists(name.substr(0, 80)); }

std::string RepeatChar(char ch, int n) {
  if (n < 0) n = 0;
  if (n > 80) n = 80;
  return std::string(static_cast<std::size_t>(n), ch);
}

void Beep() { Plat().screen->Write("\a"); }

// Only the uppercase form of the key is looked up in `allowed`, so any letters in `allowed` must
// be uppercase to match. With "YN", typing y echoes "y" and returns 'Y'. A zero from ReadKey is
// never accepted.
void AskKey(std::string_view prompt, std::string_view allowed, char& key) {
  Screen& scr = *Plat().screen;
  scr.Write(prompt.substr(0, 80));
  scr.Write("? ");
  scr.ClrEol();
  for (;;) {
    // When a stop is requested, key is set to 0 and the line is ended, so callers must handle 0 as
    // "no answer".
    if (Plat().process->StopRequested()) {
      key = 0;
      scr.WriteLn();
      return;
    }
    char c = Plat().keyboard->ReadKey();
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (c != 0 && allowed.find(u) != std::string_view::npos) {
      scr.Write(std::string_view(&c, 1));
      scr.WriteLn();
      key = u;
      return;
    }
    Beep();
  }
}

void ReaderPause(int ms) {
  // In batch mode there is no reader, so the delay is skipped entirely.
  if (!Plat().process->BatchMode()) Plat().clock->Delay(ms);
}

}  // namespace vorn
