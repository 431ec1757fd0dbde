// The web view's start, its place in the loop, and its logins.
#include "web/web.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "links/logins.h"
#include "platform/http.h"
#include "platform/platform.h"
#include "web/pages.h"

namespace vorn {

namespace {

// Sent with every 401 as the realm of the Basic login the browser asks for.
constexpr const char* kRealm = "VORN/Data";
// Addresses whose failures are remembered, and for how long.
constexpr std::size_t kMaxStrikes = 64;
// One hour in microseconds: an address with no wrong login for that long is forgotten, so its
// delay starts again from kWebFailDelayUs.
constexpr int64_t kForgetStrikesUs = 3'600'000'000;
// At most this many checked logins are kept; the earliest added gives way to a new one.
constexpr std::size_t kMaxRemembered = 64;

// One address's wrong logins: how many, and when the last one came.
struct Strike {
  std::string address;
  int failures = 0;
  int64_t last_us = 0;
};

// A checked login, kept as a keyed digest of call and password, that counts until until_us.
struct Remembered {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  int64_t until_us = 0;
};

// key gets fresh random bytes at each start, so every digest depends on that run's key.
struct WebState {
  bool running = false;
  bool need_login = false;
  std::string url;
  std::vector<Strike> strikes;
  std::vector<Remembered> remembered;
  std::array<unsigned char, crypto_generichash_KEYBYTES> key{};
};

// One state shared by every function here, made on first use.
WebState& State() {
  static WebState s;
  return s;
}

bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

std::array<unsigned char, crypto_generichash_BYTES> Digest(const std::string& call,
                                                           const std::string& password) {
  std::array<unsigned char, crypto_generichash_BYTES> d{};
  // The newline keeps the call and the password apart in the hashed text.
  const std::string both = call + '\n' + password;
  crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(both.data()), both.size(),
                     State().key.data(), State().key.size());
  return d;
}

HttpAnswer AskLogin(int64_t delay_us) {
  HttpAnswer a;
  a.status = 401;
  a.content_type = "text/plain; charset=utf-8";
  a.body = "A call sign and its password are needed.\n";
  a.login_realm = kRealm;
  a.delay_us = delay_us;
  return a;
}

// True when the request carries a login of the users file.  Logs refusals
// and gives the delay for a wrong one.
bool CheckLogin(const HttpRequest& req, int64_t* delay_us) {
  WebState& s = State();
  *delay_us = 0;
  // A request that carries no login is refused with no delay, and nothing is logged.
  if (!req.has_login) return false;
  const int64_t now = Plat().poller->NowUs();
  std::string call;
  const bool is_call = ParseCall(req.user, &call);
  if (is_call) {
    const auto d = Digest(call, req.password);
    // Expired entries are dropped before the lookup, so a login counts only until its until_us.
    // sodium_memcmp takes the same time whichever bytes differ.
    std::erase_if(s.remembered, [now](const Remembered& r) { return r.until_us <= now; });
    for (const Remembered& r : s.remembered)
      if (sodium_memcmp(r.digest.data(), d.data(), d.size()) == 0) return true;
  }
  std::string hash;
  // FindUser is asked only for a parsed call: found is 0 when a hash was read, above 0 for a read
  // error, and -1 here when the user name is not a call.
  const int found = is_call ? FindUser(UsersFile, call, &hash) : -1;
  bool ok = false;
  if (found == 0) {
    ok = PasswordMatches(hash, req.password);
  } else {
    // With no hash to compare, DecoyPasswordCheck is given the password and ok stays false; only a
    // read error is logged.
    DecoyPasswordCheck(req.password);
    if (found > 0)
      LogLine("Web view: users file " + UsersFile + " cannot be read (error " + std::to_string(found) + ").");
  }
  if (ok) {
    // Once kMaxRemembered logins are kept, the earliest added is dropped.
    if (s.remembered.size() >= kMaxRemembered) s.remembered.erase(s.remembered.begin());
    s.remembered.push_back({Digest(call, req.password), now + kWebLoginMemoryUs});
    return true;
  }
  // A wrong login: remembered per address, answered later each time.
  std::erase_if(s.strikes, [now](const Strike& k) { return now - k.last_us > kForgetStrikesUs; });
  // Strikes older than kForgetStrikesUs were removed just above, so an address that comes back
  // after an hour starts again at one failure.
  auto it = std::find_if(s.strikes.begin(), s.strikes.end(),
                         [&](const Strike& k) { return k.address == req.peer; });
  if (it == s.strikes.end()) {
    // A new address beyond kMaxStrikes pushes out the earliest-added one.
    if (s.strikes.size() >= kMaxStrikes) s.strikes.erase(s.strikes.begin());
    s.strikes.push_back({req.peer, 0, now});
    it = s.strikes.end() - 1;
  }
  // The delay doubles with each failure from kWebFailDelayUs: failures 1 to 5 give 1, 2, 4, 8 and
  // 16 s. The shift stops at 5, giving 32 s, which kWebMaxFailDelayUs cuts to 30 s.
  ++it->failures;
  it->last_us = now;
  *delay_us = std::min(kWebMaxFailDelayUs, kWebFailDelayUs << std::min(it->failures - 1, 5));
  LogLine("Web view: wrong login" + (is_call ? " of " + call : std::string()) + " from " + req.peer + " (" +
          std::to_string(it->failures) + ").");
  return false;
}

HttpAnswer Handle(const HttpRequest& req) {
  // On a loopback address need_login is false, and every request goes straight to the pages.
  if (State().need_login) {
    int64_t delay_us = 0;
    // A failed check is answered with 401 and the delay CheckLogin set.
    if (!CheckLogin(req, &delay_us)) return AskLogin(delay_us);
  }
  return WebPage(req);
}

}  // namespace

void StartWeb() {
  WebState& s = State();
  // StopWeb runs before the reset because it reads running to decide whether the server must be
  // stopped.
  StopWeb();
  s = WebState{};
  HttpServer* http = Plat().http;
  // When the view is off or the platform has no server, the state stays empty and WebUrl gives "".
  if (!WebOn || !http) return;
  s.need_login = !IsLoopback(WebAddress);
  if (s.need_login && UsersFile.empty()) {
    LogLine("Warning: the web view on " + WebAddress + " needs USERSFILE for its logins; not started.");
    return;
  }
  // sodium_init must succeed before randombytes_buf and any digest; it returns below 0 on failure.
  if (sodium_init() < 0) {
    LogLine("Warning: the web view cannot start (no random source).");
    return;
  }
  randombytes_buf(s.key.data(), s.key.size());
  std::string error;
  // Handle answers every request the server receives.
  if (!http->Start(WebAddress, WebPort, Handle, &error)) {
    LogLine("Warning: no web view on " + WebAddress + " port " + std::to_string(WebPort) + ": " + error +
            ".");
    return;
  }
  s.running = true;
  const bool v6 = WebAddress.find(':') != std::string::npos;
  s.url = "http://" + (v6 ? "[" + WebAddress + "]" : WebAddress) + ":" + std::to_string(http->Port()) + "/";
  LogLine("Web view at " + s.url + (s.need_login ? " (login with call and password)" : ""));
}

void ServiceWeb() {
  // The server is serviced only while the view runs.
  if (State().running) Plat().http->Service();
}

int64_t WebDueUs() { return State().running ? Plat().http->DueUs() : -1; }

void StopWeb() {
  WebState& s = State();
  // Plat().http is checked because StartWeb may have found none.
  if (s.running && Plat().http) Plat().http->Stop();
  s.running = false;
  s.url.clear();
}

std::string WebUrl() { return State().url; }

}  // namespace vorn
