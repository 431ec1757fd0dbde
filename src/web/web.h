// The web view: a read-only view of the server for the operations room,
// served by the HTTP server of the platform from the main loop (WEB in the
// configuration, see config.h; the pages in pages.h).
//
// LOGINS
//   On a loopback address the view asks for no login.  On any other
//   address it starts only when USERSFILE is set, and every request needs
//   a call and its password (HTTP Basic authentication; the browser asks
//   once and keeps them).  A wrong login is logged with the address and
//   answered late: kWebFailDelayUs at first, doubled with every further
//   failure from that address up to kWebMaxFailDelayUs (the connection
//   waits, the loop does not).  A login that was checked is remembered for
//   kWebLoginMemoryUs (as a keyed digest, never in clear), so the password
//   hash is not computed again for every page of a browser.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

inline constexpr int64_t kWebFailDelayUs = 1'000'000;
inline constexpr int64_t kWebMaxFailDelayUs = 30'000'000;
inline constexpr int64_t kWebLoginMemoryUs = 600'000'000;

// Starts the view when the configuration wants it and the platform has an
// HTTP server; says where it is, or why not, on the console and in the log.
void StartWeb();
// Between passes: requests answered, parts of exports sent.
void ServiceWeb();
// The earliest time (Poller::NowUs) the view has work; -1 for none.
int64_t WebDueUs();
void StopWeb();
// The URL of the running view ("http://127.0.0.1:8080/"); empty when off.
std::string WebUrl();

}  // namespace vorn
