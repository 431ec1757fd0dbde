// Small text, number, time, file and console routines used everywhere.
// None of them keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace vorn {

// ------------------------------------------------------ in-place clean-up

void TrimRight(std::string& s);  // trailing blanks (32 only)
void TrimLeft(std::string& s);   // leading blanks
void StripCRLF(std::string& s);  // every CR, then every LF
void TrimNul(std::string& s);    // trailing NUL characters
void UpperStr(std::string& s);   // a..z to A..Z, nothing else
// Every control character but the line ends: codes 0..31 other than CR and
// LF, and 127.  What a user typed is stored, and text for a station is sent,
// without them, so that nobody's terminal can be steered by another user
// (an escape sequence that clears the screen, a bell, a character-set
// switch).  Codes above 127 are the PC's own characters and stay.
void DropControls(std::string& s);

template <std::size_t N>
void TrimRight(BText<N>& s) {
  std::string t = s;
  TrimRight(t);
  s = t;
}
template <std::size_t N>
void TrimLeft(BText<N>& s) {
  std::string t = s;
  TrimLeft(t);
  s = t;
}
template <std::size_t N>
void StripCRLF(BText<N>& s) {
  std::string t = s;
  StripCRLF(t);
  s = t;
}
template <std::size_t N>
void TrimNul(BText<N>& s) {
  std::string t = s;
  TrimNul(t);
  s = t;
}
template <std::size_t N>
void UpperStr(BText<N>& s) {
  std::string t = s;
  UpperStr(t);
  s = t;
}

// An upper-cased copy.
std::string Upper(std::string_view s);

// ---------------------------------------------------------------- numbers

// Decimal text without blanks, "-" for negatives.
std::string NumStr(int64_t n);
// Fixed-point text with `decimals` decimals, right-aligned in `width`.
std::string FormatNum(double x, int width, int decimals);
// 0..32767, or -1 for an empty text, trailing garbage, overflow or a value
// outside that range.  Accepts leading blanks, a sign, decimal digits or "$"
// and hexadecimal digits; trailing blanks are removed first.
int16_t StrToNum(std::string_view s);
// The same reading with the full signed 32-bit range: -1 on any error or a
// value below 0.  Record numbers are read with it.
int32_t StrToLong(std::string_view s);

// ------------------------------------------------------------------- time

void ClockTime(int& h, int& m, int& s, int& hs);
std::string TimeHHMM();  // "0905" at 9:05
std::string DayText();   // "1".."31"
int16_t SecOfHour();     // minute * 60 + second
int16_t MinOfDay();      // hour * 60 + minute
void SetDosDate(int day, int month, int year, bool& ok);
void SetDosTime(int hour, int minute, int second, int hundredths, bool& ok);

// ------------------------------------------------------- files and console

// True when the file (name cut to 80 characters) can be opened for reading.
bool FileExists(std::string_view name);
// n copies of ch; n below 0 gives an empty text; at most 80.
std::string RepeatChar(char ch, int n);
// The bell character written to the console.
void Beep();
// Writes the prompt and "? ", reads keys until one in `allowed` (compared
// upper-cased) arrives, echoes it as typed with a line end, and returns it
// upper-cased in `key`.
void AskKey(std::string_view prompt, std::string_view allowed, char& key);

// A pause meant for a reader; skipped in batch mode.
void ReaderPause(int ms);

}  // namespace vorn
