// The Linux backend of the platform.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/platform.h"

namespace vorn {

// Files with DOS names mapped onto the working directory (see FileSystem).
std::unique_ptr<FileSystem> MakeLinuxFileSystem();
// TCP sockets (Network): the real ones, also for tests with loopback peers.
std::unique_ptr<Network> MakeLinuxNetwork();
// The web view's HTTP server (libmicrohttpd in the one wait), also for tests.
std::unique_ptr<HttpServer> MakeLinuxHttpServer();
// Polls `fds` (descriptors) for `events` (IoIn, IoOut) for up to `wait_ms`
// without the wake pipe; what each is ready for (0: nothing).
std::vector<unsigned> PollDescriptors(const std::vector<std::pair<int, int>>& fds,
                                      const std::vector<unsigned>& events, int wait_ms);

}  // namespace vorn

namespace vorn {

// Creates the Linux backend and installs it: the terminal console (ncurses,
// a real 80x25 screen) or, in batch mode, the batch console (standard input
// lines are sysop lines, console and log lines go to standard output, the
// end of input is Ctrl-F3).  Also installs the handlers that turn SIGINT,
// SIGTERM and SIGHUP into an orderly shutdown.
void InstallLinuxPlatform(bool batch);

}  // namespace vorn
