/*
 * TempDir makes a unique directory under the system temporary path and makes it the working
 * directory. On destruction it restores the saved directory and deletes the tree. Its Write, Read
 * and Exists helpers resolve names against that path. VornTest applies the program defaults on
 * construction and searches the console lines of the fake platform's sink.
 */
#include "support/fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn {

TempDir::TempDir() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd");
  saved_cwd_ = buf;
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
}

TempDir::~TempDir() {
  // Changes back first, because the tree about to be removed is the current directory; a failed
  // chdir is ignored, and removal errors go into ec instead of throwing.
  if (::chdir(saved_cwd_.c_str()) != 0) {
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream f(std::filesystem::path(path_) / name, std::ios::binary);
  f << content;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(std::filesystem::path(path_) / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::path(path_) / name);
}

VornTest::VornTest() { ApplyDefaults(); }

VornTest::~VornTest() = default;

bool VornTest::HasLine(const std::string& line) const {
  return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
}

}  // namespace vorn
