/*
 * Keeps the users file of call signs and password hashes and the vorndata --passwd command that
 * edits it. Hashes are made and checked with libsodium's crypto_pwhash_str functions. FindUser
 * reads the file for a call's hash; SetUserHash rewrites the whole file through a temporary file
 * renamed over it. RunPasswd checks the call, reads the password twice, hashes it and stores it,
 * leaving the file untouched on every failure.
 */
#include "links/logins.h"

#include <sodium.h>

#include <memory>

#include "core/config.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "platform/cp437.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// Lines of the users file are read up to this length (a hash is about 100
// characters); longer lines are kept as far as this when the file is
// rewritten.
constexpr std::size_t kMaxFileLine = 1024;

// sodium_init runs once, on first use; if it fails, HashPassword returns empty and PasswordMatches
// false.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Upper case only, since ParseCall upper-cases before checking.
bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The call and the hash of a line; false for a comment or another line.
bool SplitLine(std::string_view line, std::string* call, std::string* hash) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // A usable line is exactly two words: the call, then the hash with blanks around it trimmed; a
  // third word refuses the line, and the call comes back upper-cased by ParseCall.
  if (line.empty() || line.front() == CommentChar) return false;
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  std::string_view rest = line.substr(blank);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty() || rest.find(' ') != std::string_view::npos) return false;
  if (!ParseCall(line.substr(0, blank), call)) return false;
  *hash = std::string(rest);
  return true;
}

// The folder of a file name, with its separator ("" for the working
// directory).
std::string FolderOf(std::string_view name) {
  // Both separators count: "a\\b/users" gives "a\\b/".
  std::size_t sep = name.find_last_of("\\/");
  return sep == std::string_view::npos ? std::string() : std::string(name.substr(0, sep + 1));
}

void Say(std::string_view text) { Plat().screen->WriteLn(text); }

}  // namespace

// The base is 1 to 6 letters or digits; an SSID is 1 or 2 digits without a leading zero, at most
// 15: "-7" passes, "-07", "-16" and a bare "-" fail. The stored call is upper-cased.
bool ParseCall(std::string_view typed, std::string* call) {
  while (!typed.empty() && typed.front() == ' ') typed.remove_prefix(1);
  while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
  std::string up = Upper(typed);
  std::size_t dash = up.find('-');
  std::string_view base = std::string_view(up).substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base)
    if (!IsAlnum(c)) return false;
  if (dash != std::string::npos) {
    std::string_view ssid = std::string_view(up).substr(dash + 1);
    if (ssid.empty() || ssid.size() > 2 || (ssid.size() == 2 && ssid[0] == '0')) return false;
    int n = 0;
    for (char c : ssid) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n > 15) return false;
  }
  *call = up;
  return true;
}

std::string HashPassword(std::string_view password) {
  // Empty means failure, whether sodium could not start or hashing failed, and RunPasswd treats it
  // so.
  if (!SodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kPwhashOps, kPwhashMemory) != 0) return {};
  return out;
}

bool PasswordMatches(std::string_view hash, std::string_view password) {
  // A hash of STRBYTES or more is refused, since the library's string must fit its buffer with the
  // NUL.
  if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string h(hash);  // the library reads up to a NUL
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

void DecoyPasswordCheck(std::string_view password) {
  // Hashed once on first use; checking against it costs the same work as a real check, and the
  // result is discarded.
  static const std::string decoy = HashPassword("\x01 no password \x01");
  PasswordMatches(decoy, password);
}

// Returns Open's or the read's error code, else 0 with *hash set, or -1 when no line has the call.
// The loop reads to the end, so the last matching line wins.
int FindUser(std::string_view users_file, std::string_view call, std::string* hash) {
  LineReader file;
  int code = file.Open(users_file);
  if (code != 0) return code;
  std::string line, c, h;
  int found = -1;
  while (file.ReadLine(line, kMaxFileLine)) {
    if (SplitLine(line, &c, &h) && c == call) {
      *hash = h;
      found = 0;
    }
  }
  code = file.Error();
  file.Close();
  return code != 0 ? code : found;
}

int SetUserHash(std::string_view users_file, std::string_view call, std::string_view hash) {
  // The new contents: every line as it was, the call's line replaced (or
  // added at the end).
  std::string text;
  bool replaced = false;
  {
    LineReader file;
    int code = file.Open(users_file);
    if (code == 2) code = 0;  // no file yet: it is made
    if (code != 0) return code;
    std::string line, c, h;
    // When the file was missing it is not open, and nothing is read.
    while (file.IsOpen() && file.ReadLine(line, kMaxFileLine)) {
      // The first line of the call takes the new hash; later ones are dropped; all other lines are
      // kept as read.
      if (SplitLine(line, &c, &h) && c == call) {
        if (replaced) continue;  // a second line of the call goes
        line = std::string(call) + " " + std::string(hash);
        replaced = true;
      }
      text += line + "\n";
    }
    if (file.IsOpen()) code = file.Error();
    file.Close();
    if (code != 0) return code;
  }
  if (!replaced) text += std::string(call) + " " + std::string(hash) + "\n";

  FileSystem& fs = *Plat().files;
  const std::string tmp = std::string(users_file) + ".new";
  std::unique_ptr<File> out;
  // The new contents go to a private ".new" file, synced and closed, then renamed over the old
  // one, so the old file stays whole until the rename; any failure removes the temporary file.
  int code = fs.Open(tmp, OpenMode::CreatePrivate, &out);
  if (code != 0) return code;
  std::size_t done = 0;
  code = out->WriteAt(0, text.data(), text.size(), &done);
  // A short write counts as an error.
  if (code == 0 && done < text.size()) code = 101;
  if (code == 0) code = out->Sync();
  const int closed = out->Close();
  if (code == 0) code = closed;
  if (code == 0) code = fs.Rename(tmp, users_file);
  if (code != 0) {
    fs.Remove(tmp);
    return code;
  }
  // The folder is synced so the rename itself reaches the disk.
  return fs.SyncDir(FolderOf(users_file));
}

int RunPasswd(const std::vector<std::string>& args) {
  // Exit codes: 2 for bad arguments or no users file, 1 when nothing was changed for another
  // reason, 0 when the hash was stored.
  if (args.empty() || args.size() > 2) {
    Say("Usage: vorndata --passwd CALL [file]");
    return 2;
  }
  std::string call;
  if (!ParseCall(args[0], &call)) {
    Say("Not a call sign: " + args[0] + " (letters and digits, an optional -SSID 0..15)");
    return 2;
  }
  std::string file = args.size() > 1 ? args[1] : ConfiguredUsersFile("VORNDATA.CFG");
  if (file.empty()) {
    Say("No users file: give one, or set USERSFILE in VORNDATA.CFG.");
    return 2;
  }
  SecretInput& in = *Plat().secrets;
  std::string first, second;
  if (!in.ReadSecret("Password for " + call + ": ", &first) || !in.ReadSecret("Again: ", &second)) {
    Say("No password read; nothing changed.");
    return 1;
  }
  if (first != second) {
    // Both entries are wiped on every path once they are no longer needed.
    sodium_memzero(first.data(), first.size());
    sodium_memzero(second.data(), second.size());
    Say("The two entries differ; nothing changed.");
    return 1;
  }
  // The hash is made of the CP437 bytes, not the typed UTF-8; an entry that converts to nothing is
  // refused as empty.
  std::string pc = Utf8ToCp437(first);
  sodium_memzero(first.data(), first.size());
  sodium_memzero(second.data(), second.size());
  if (pc.empty()) {
    Say("An empty password is refused; nothing changed.");
    return 1;
  }
  const std::string hash = HashPassword(pc);
  sodium_memzero(pc.data(), pc.size());
  if (hash.empty()) {
    Say("The password could not be hashed (out of memory?); nothing changed.");
    return 1;
  }
  int code = SetUserHash(file, call, hash);
  if (code != 0) {
    Say("Cannot write " + file + ": " + IoErrorText(code));
    return 1;
  }
  Say("Password set for " + call + " in " + file + ".");
  return 0;
}

}  // namespace vorn
