// Bounded texts and arrays with a chosen first index.
//
// Every text of the program has a maximum length; assigning or appending
// more keeps the first characters and drops the rest.  Characters are bytes
// of the program's own character set (code page 437), so a text may hold any
// byte value, NUL included.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

template <std::size_t N>
class BText {
 public:
  static constexpr std::size_t kMax = N;

  BText() = default;
  BText(std::string_view v) : s_(v.substr(0, N)) {}  // NOLINT: cuts on purpose
  BText(const char* v) : BText(std::string_view(v)) {}
  BText(const std::string& v) : BText(std::string_view(v)) {}
  template <std::size_t M>
  BText(const BText<M>& o) : BText(o.view()) {}

  BText& operator=(std::string_view v) {
    s_.assign(v.substr(0, N));
    return *this;
  }
  BText& operator=(const char* v) { return *this = std::string_view(v); }
  BText& operator=(const std::string& v) { return *this = std::string_view(v); }
  template <std::size_t M>
  BText& operator=(const BText<M>& o) {
    return *this = o.view();
  }

  // Appends as much as fits.
  BText& operator+=(std::string_view v) {
    if (s_.size() < N) s_.append(v.substr(0, N - s_.size()));
    return *this;
  }
  BText& operator+=(char c) {
    if (s_.size() < N) s_.push_back(c);
    return *this;
  }

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  operator std::string_view() const { return s_; }    // NOLINT
  operator const std::string&() const { return s_; }  // NOLINT
  const char* c_str() const { return s_.c_str(); }

  std::size_t size() const { return s_.size(); }
  std::size_t length() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  char operator[](std::size_t i) const { return s_[i]; }
  char& operator[](std::size_t i) { return s_[i]; }
  char front() const { return s_.front(); }
  char back() const { return s_.back(); }
  void clear() { s_.clear(); }
  // Shortening never breaks the bound.
  void resize_down(std::size_t n) {
    if (n < s_.size()) s_.resize(n);
  }
  void erase(std::size_t pos, std::size_t n = std::string::npos) { s_.erase(pos, n); }

  // Joining gives an unbounded std::string; assigning it to a BText cuts it.
  template <std::size_t M>
  friend std::string operator+(const BText& a, const BText<M>& b) {
    return a.str() + b.str();
  }
  friend std::string operator+(const BText& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const BText& b) { return a + b.str(); }
  friend std::string operator+(const BText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const BText& b) { return a + b.str(); }
  friend std::string operator+(const BText& a, char b) { return a.str() + b; }
  friend std::string operator+(char a, const BText& b) { return a + b.str(); }

  friend bool operator==(const BText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const BText& a, const char* b) { return a.view() == std::string_view(b); }
  template <std::size_t M>
  friend bool operator==(const BText& a, const BText<M>& b) {
    return a.view() == b.view();
  }

 private:
  std::string s_;
};

// The ordinary text of the program: at most 255 characters.
using Text = BText<255>;

// A fixed array indexed from Lo to Hi inclusive (channels run from -1, labels
// from 1).  An index outside the range is a programming error.
template <typename T, int Lo, int Hi>
class RangeArray {
 public:
  static constexpr int kLo = Lo;
  static constexpr int kHi = Hi;
  T& operator[](int i) {
    assert(i >= Lo && i <= Hi);
    return a_[i - Lo];
  }
  const T& operator[](int i) const {
    assert(i >= Lo && i <= Hi);
    return a_[i - Lo];
  }
  static constexpr bool InRange(int i) { return i >= Lo && i <= Hi; }
  void Fill(const T& v) {
    for (auto& x : a_) x = v;
  }
  T* begin() { return a_; }
  T* end() { return a_ + (Hi - Lo + 1); }
  const T* begin() const { return a_; }
  const T* end() const { return a_ + (Hi - Lo + 1); }

 private:
  T a_[Hi - Lo + 1]{};
};

// Per-channel values: -1 the console, 0 the TNC's own channel, 1..10 users.
template <typename T>
using ChanArray = RangeArray<T, -1, 10>;

}  // namespace vorn
