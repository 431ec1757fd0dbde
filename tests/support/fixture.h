// Test support: a fixture that gives every test the fake platform, a fresh
// temporary working directory and the program's defaults.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "platform/fake.h"

namespace vorn {

// A temporary directory that becomes the working directory for the life of
// the object; removed with its contents afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (relative names are inside the directory).
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string saved_cwd_;
};

class VornTest : public ::testing::Test {
 protected:
  VornTest();
  ~VornTest() override;
  // Console lines written since the start of the test (or the last Clear).
  const std::vector<std::string>& Lines() const { return fake.sink.lines; }
  void ClearLines() { fake.sink.lines.clear(); }
  // True when some console line equals `line`.
  bool HasLine(const std::string& line) const;

  TempDir dir;
  FakePlatform fake;
};

}  // namespace vorn
