// The server run as a process with the batch console: sysop lines on
// standard input, console lines on standard output.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// The server with a standard input that stays open, as under a service
// manager or in a terminal session.  Bounded: every wait has a deadline, and
// the destructor kills a server that is still running.
class LiveServer {
 public:
  explicit LiveServer(const TempDir& dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      std::string bin = Binary();
      ::execl(bin.c_str(), bin.c_str(), "--batch", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~LiveServer() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  // Reads output until `line` has appeared or the deadline passes.
  bool WaitForLine(const std::string& line, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!HasOutputLine(output, line)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count());
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return HasOutputLine(output, line);
      output.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Send(const std::string& text) {
    if (::write(in_, text.data(), text.size()) < 0) ADD_FAILURE() << "write to the server";
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit code, or -1 when the server did not end within `ms`.
  int WaitExit(int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }
  std::string output;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool reaped_ = false;
};

// Every signal that asks the server to stop ends in the orderly shutdown.
TEST(SpineBatch, SignalsEndInTheOrderlyShutdown) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    LiveServer server(dir);
    ASSERT_TRUE(server.WaitForLine("VORN/Data running with no TNC support.", 20000)) << server.output;
    server.Signal(sig);
    EXPECT_EQ(server.WaitExit(20000), 0) << "signal " << sig << "\n" << server.output;
    EXPECT_TRUE(HasOutputLine(server.output, "VORN/Data ends...")) << server.output;
  }
}

// An import typed by a script runs to its end: the end of the input is
// Ctrl-F3 typed after everything else, so it takes effect after the import
// (and after RAWIMPORT too), and the journal says each file was imported.
TEST(SpineBatch, ImportsFromAScriptRunToTheirEnd) {
  TempDir dir;
  std::string load, raw;
  for (int i = 1; i <= 1200; ++i) load += "15,1200,K" + std::to_string(i) + ",B,C,D,LOADED\r\n";
  for (int i = 1; i <= 700; ++i) raw += "R" + std::to_string(i) + ",B,C,D,RAW\n";
  dir.Write("LOAD.TXT", load);
  dir.Write("RAW.TXT", raw);
  RunResult r = RunWithInput(dir, "IMPORT LOAD.TXT\nRAWIMPORT RAW.TXT\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::size_t first = r.out.find("File imported.");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File imported.", first + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("stopped after line"), std::string::npos) << r.out;
  const std::string journal = dir.Read("VORNDATA.JRN");
  EXPECT_NE(journal.find(";Imported file: LOAD.TXT at "), std::string::npos) << journal;
  EXPECT_NE(journal.find(";Imported raw file: RAW.TXT at "), std::string::npos) << journal;

  // Everything is there when the next run asks.
  r = RunWithInput(dir, "STATUS\n");
  EXPECT_TRUE(HasOutputLine(r.out, " Entire DB has 1900 records.")) << r.out;
}

// A stop request from outside ends an import within a second or two; the
// journal does not say the file was imported.
TEST(SpineBatch, SigtermEndsAnImportEarlyWithoutTheImportedRemark) {
  TempDir dir;
  std::string big;
  for (int i = 1; i <= 100000; ++i) big += "15,1200,K" + std::to_string(i) + ",B,C,D,M\r\n";
  dir.Write("BIG.TXT", big);
  LiveServer server(dir);
  ASSERT_TRUE(server.WaitForLine("VORN/Data running with no TNC support.", 20000)) << server.output;
  server.Send("IMPORT BIG.TXT\n");
  // Every imported line is echoed; reading them keeps the output flowing.
  ASSERT_TRUE(server.WaitForLine("K2000,B,C,D,M", 60000)) << server.output.substr(0, 3000);
  auto t0 = std::chrono::steady_clock::now();
  server.Signal(SIGTERM);
  EXPECT_TRUE(server.WaitForLine("VORN/Data ends...", 20000));
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(server.WaitExit(20000), 0);
  std::printf("[ figures  ] import ended %lld ms after SIGTERM\n", static_cast<long long>(ms));
  EXPECT_LE(ms, 2000);
  EXPECT_NE(server.output.find("Import of BIG.TXT stopped after line "), std::string::npos) << server.output;
  EXPECT_TRUE(HasOutputLine(server.output, "VORN/Data ends...")) << server.output;
  const std::string journal = dir.Read("VORNDATA.JRN");
  EXPECT_EQ(journal.find(";Imported file"), std::string::npos) << journal;
  EXPECT_NE(journal.find(";Import of file BIG.TXT stopped after line "), std::string::npos) << journal;
}

}  // namespace
}  // namespace vorn
