// The server run as a process with the batch console: sysop lines on
// standard input, console lines on standard output.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fixture.h"

namespace vorn {
namespace {

struct RunResult {
  std::string out;
  int exit_code = -1;
};

std::string Binary() { return std::string(VORN_BINARY_DIR) + "/vorndata"; }

// Runs the server in `dir` with `input` as its standard input.
RunResult RunWithInput(const TempDir& dir, const std::string& input) {
  char in_file[] = "/tmp/vorn-batch-input-XXXXXX";
  int fd = ::mkstemp(in_file);
  if (fd < 0) return {};
  if (::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ::close(fd);
    return {};
  }
  ::close(fd);
  std::string cmd = "cd '" + dir.path() + "' && '" + Binary() + "' --batch < '" + in_file + "' 2>&1";
  RunResult r;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  }
  ::unlink(in_file);
  return r;
}

bool HasOutputLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST(SpineBatch, EmptyInputStartsAndEndsCleanly) {
  TempDir dir;
  RunResult r = RunWithInput(dir, "");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const char* line : {"VORN/Data running.", "Note-no interfaces are valid. IFs= 0",
                           "VORN/Data running with no TNC support.", "VORN/Data ends..."})
    EXPECT_TRUE(HasOutputLine(r.out, line)) << line << "\n" << r.out;
  EXPECT_LT(r.out.find("VORN/Data running."), r.out.find("VORN/Data ends..."));
}

}  // namespace
}  // namespace vorn
