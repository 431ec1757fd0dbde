// Placeholder backend until the terminal and batch consoles land: fakes,
// with console lines printed to standard output and Ctrl-F3 as the only key.
#include <cstdio>
#include <cstdlib>

#include "platform/fake.h"
#include "platform/linux.h"

namespace vorn {
namespace {

class StdoutSink : public ScreenSink {
 public:
  void OnLine(std::string_view line) override { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); }
  void OnBell() override {}
};

class ExitProcess : public FakeProcess {
 public:
  [[noreturn]] void Exit(int code) override {
    std::fflush(stdout);
    std::exit(code);
  }
};

}  // namespace

void InstallLinuxPlatform(bool /*batch*/) {
  static FakePlatform fake;
  static StdoutSink sink;
  static ExitProcess process;
  fake.screen.SetSink(&sink);
  fake.keyboard.Press(0x60);
  Plat().process = &process;
}

}  // namespace vorn
