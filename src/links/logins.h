// Logins of network users: call signs, the users file, password hashes.
//
// USERS FILE (the configuration's USERSFILE path)
//   One line per call: the call sign, one or more blanks, and the salted
//   hash of its password as the hashing library writes it:
//       Q1ABC $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>
//   A line starting with ';' is a comment.  Lines that are not a call and a
//   hash are ignored when logins are checked, and kept when a password is
//   set.  The clear text of a password is never stored and never logged.
//   The file is written with mode 0600 and replaced atomically (a temporary
//   file, synced, renamed over it, the directory synced), so a crash leaves
//   the old file or the new one, never half of either.
//
// PASSWORDS
//   A password is hashed as the PC character set has it (typed UTF-8 is
//   turned into it first, as at the console), so a password set at the
//   terminal matches the same password typed over telnet.  The hash is
//   Argon2id with kPwhashOps passes over kPwhashMemory bytes: one check holds
//   the server's single thread for a few tens of milliseconds on a small PC
//   (see bench/login_bench.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr unsigned long long kPwhashOps = 2;
inline constexpr std::size_t kPwhashMemory = 19 * 1024 * 1024;

// A call sign as typed: one to six letters and digits, optionally "-" and
// an SSID 0..15; blanks around it are ignored.  True with the call
// upper-cased in *call.
bool ParseCall(std::string_view typed, std::string* call);

// The hash of a password (PC character set); empty when the library fails.
std::string HashPassword(std::string_view password);
// True when `password` is the one `hash` was made of.
bool PasswordMatches(std::string_view hash, std::string_view password);
// A check that costs what a real one costs and never matches: for a call
// that has no line, so that it is refused like a wrong password, in the
// same time.
void DecoyPasswordCheck(std::string_view password);

// Looks `call` up in the users file: 0 with *hash set, -1 when the file has
// no line for the call, else the file's error code (2: no such file).
int FindUser(std::string_view users_file, std::string_view call, std::string* hash);
// Writes or replaces the line of `call`; 0 or the file layer's error code.
int SetUserHash(std::string_view users_file, std::string_view call, std::string_view hash);

// `vorndata --passwd CALL [file]`: asks for the password twice without
// echo and sets it in `file`, or in the USERSFILE of the configuration
// file VORNDATA.CFG.  Messages go to the console; the exit code.
int RunPasswd(const std::vector<std::string>& args);

}  // namespace vorn
