// The configuration file: one keyword line after another, read once at
// start-up.  Messages go to the screen only (the log is not drawn yet).
#include "core/config.h"

#include <optional>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/interfaces.h"
#include "core/line_file.h"
#include "core/program.h"
#include "platform/platform.h"

namespace vorn {

int PageCacheSlots;  // set by ApplyDefaults
std::string UsersFile;
int IdleMinutes;
bool WebOn;
std::string WebAddress;
int WebPort;

bool ParseWebSetting(std::string_view arg) {
  if (arg == "OFF") {
    WebOn = false;
    return true;
  }
  std::string address = "127.0.0.1";
  std::string_view port = arg;
  const std::size_t colon = arg.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = arg.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return false;  // an IPv6 address goes in brackets
    }
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF.:") != std::string_view::npos)
      return false;
    address = std::string(host);
    port = arg.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const int32_t n = StrToLong(port);
  if (n > 65535) return false;
  WebOn = true;
  WebAddress = address;
  WebPort = n;
  return true;
}

namespace {

// PAGECACHE accepts this range: the engine needs its default at least, and
// the upper bound keeps the cache below about 190 MB.
constexpr int32_t kMinCacheSlots = 33;
constexpr int32_t kMaxCacheSlots = 100000;

void Say(std::string_view text) { Plat().screen->WriteLn(text); }

// The rest of a line twice: upper-cased, and as read (same length, so the
// same offsets), for the keywords whose paths keep their case.
struct LineRest {
  std::string up;
  std::string orig;

  // Takes the next word off the front: the text up to the first blank, the
  // blank and the blanks behind it.
  void TakeWord(std::string* up_word, std::string* orig_word = nullptr) {
    std::size_t end = up.find(' ');
    if (end == std::string::npos) end = up.size();
    if (up_word) *up_word = up.substr(0, end);
    if (orig_word) *orig_word = orig.substr(0, end);
    std::size_t next = end;
    while (next < up.size() && up[next] == ' ') ++next;
    up.erase(0, next);
    orig.erase(0, next);
  }
};

struct DirLabels {
  const char* missing;  // "... not found on this system."
  const char* drive;    // "...) is not ready."
  const char* error;    // "... DOS reports error #" + code
};

constexpr DirLabels kBackupLabels{"Backup path ", "Drive for backups (",
                                  "Error on backup drive. DOS reports error #"};
constexpr DirLabels kDbLabels{"DB path ", "Drive for DB (", "Error on DB drive. DOS reports error #"};
constexpr DirLabels kIndexLabels{"Index path ", "Drive for Indexes (",
                                 "Error on Index drive. DOS reports error #"};
constexpr DirLabels kPublicLabels{"Public path ", "Drive for Public path (",
                                  "Error on DB drive. DOS reports error #"};
constexpr DirLabels kJournalLabels{"Journal path ", "Drive for journal (",
                                   "Error on journal drive. DOS reports error #"};

// Tests a directory setting and gives the prefix (the path and "\").  An
// unusable directory ends the program with exit code 5.  An empty path is
// refused (nullopt): on Linux it would put the files in the root directory.
std::optional<std::string> CheckDirectory(std::string p, const DirLabels& labels) {
  if (!p.empty() && p.back() == '\\') p.pop_back();
  if (p.empty()) return std::nullopt;
  int code = Plat().files->FindDirectory(p);
  switch (code) {
    case 0:
    case 3:
      return p + "\\";
    case 18:
      Say(std::string(labels.missing) + '"' + p + '"' + " not found on this system.");
      Say("Edit VORNDATA.CFG.");
      break;
    case 152:
      Say(std::string(labels.drive) + p + ") is not ready.");
      break;
    default:
      Say(labels.error + NumStr(code));
      break;
  }
  Plat().process->Exit(5);
  return std::nullopt;  // not reached
}

// A number of a 16-bit setting, or `fallback` outside lo..hi.
uint16_t Bounded(std::string_view text, int lo, int hi, int fallback) {
  int v = StrToNum(text);
  return static_cast<uint16_t>(v < lo || v > hi ? fallback : v);
}

// IDLE accepts up to a week of minutes.
constexpr int32_t kMaxIdleMinutes = 7 * 24 * 60;

// The keywords of the Linux port.  True when the line was taken.
bool LinuxKeyword(const std::string& keyword, LineRest rest) {
  std::string word, arg;
  if (keyword == "USERSFILE") {
    rest.TakeWord(nullptr, &arg);
    if (arg.empty()) return false;
    UsersFile = arg;
    return true;
  }
  if (keyword == "WEB") {
    rest.TakeWord(&word);
    return ParseWebSetting(word);
  }
  if (keyword == "IDLE") {
    rest.TakeWord(&word);
    if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
      return false;
    int32_t n = StrToLong(word);
    if (n < 0 || n > kMaxIdleMinutes) return false;
    IdleMinutes = n;
    return true;
  }
  if (keyword == "SERIALPORT") {
    rest.TakeWord(&word);
    rest.TakeWord(nullptr, &arg);
    int16_t n = StrToNum(word);
    if (n < 1 || arg.empty()) return false;
    Plat().serial->SetDevice(n - 1, arg);
    return true;
  }
  if (keyword == "SOFTINT") {
    rest.TakeWord(&word);
    rest.TakeWord(nullptr, &arg);
    int16_t vector = StrToNum(word);
    if (vector < 0 || vector > 255 || arg.empty()) return false;
    Plat().streams->SetEndpoint(static_cast<uint8_t>(vector), arg);
    return true;
  }
  if (keyword == "PAGECACHE") {
    rest.TakeWord(&word);
    int32_t n = StrToLong(word);
    if (n < kMinCacheSlots || n > kMaxCacheSlots) return false;
    PageCacheSlots = n;
    return true;
  }
  if (keyword == "PRINTERDEVICE") {
    rest.TakeWord(&word);
    rest.TakeWord(nullptr, &arg);
    int16_t n = StrToNum(word);
    if (n < 1 || n > 3 || arg.empty()) return false;
    Plat().printer->SetDevice(n - 1, arg);
    return true;
  }
  if (keyword == "RESETLINE") {
    rest.TakeWord(nullptr, &arg);
    if (arg.empty()) return false;
    Plat().reset->SetDevice(arg);
    return true;
  }
  if (keyword == "REPORTDRIVE") {
    rest.TakeWord(&word);
    rest.TakeWord(nullptr, &arg);
    if (word == "A:" || word == "B:") word.pop_back();
    if ((word != "A" && word != "B") || arg.empty()) return false;
    Plat().files->SetDriveDir(word[0], arg);
    return true;
  }
  return false;
}

// One line that is not a comment: acts on every matching keyword; true when
// something acted on it.
bool HandleLine(const std::string& as_read) {
  LineRest rest{Upper(as_read), as_read};
  std::string keyword;
  rest.TakeWord(&keyword);
  bool acted = false;

  if (keyword == "ATTACH") {
    if (AttachInterface(rest.up)) {
      ++IntfCount;
      acted = true;
    }
  }
  if (keyword == "STARTUP") {
    StartupPrompt = !rest.up.empty() && rest.up[0] == 'P';
    acted = true;
  }
  if (keyword == "BACKUP" || keyword == "DBPATH" || keyword == "INDEXPATH" || keyword == "PUBLICPATH" ||
      keyword == "JOURNAL") {
    LineRest args = rest;
    std::string path;
    args.TakeWord(&path);
    std::optional<std::string> prefix;
    if (keyword == "BACKUP") {
      if ((prefix = CheckDirectory(path, kBackupLabels))) {
        BackupPath = *prefix;
        int16_t n = StrToNum(args.up);
        BackupInterval = n < 0 ? 50 : n;
      }
    } else if (keyword == "DBPATH") {
      if ((prefix = CheckDirectory(path, kDbLabels))) DbPath = *prefix;
    } else if (keyword == "INDEXPATH") {
      if ((prefix = CheckDirectory(path, kIndexLabels))) IndexPath = *prefix;
    } else if (keyword == "PUBLICPATH") {
      if (!path.empty() && path.back() == '\\') path.pop_back();
      std::size_t semi = path.find(';');
      if (semi != std::string::npos) path.erase(semi, 1);
      if ((prefix = CheckDirectory(path, kPublicLabels))) PublicPath = *prefix;
    } else {
      if ((prefix = CheckDirectory(path, kJournalLabels))) {
        JournalPath = *prefix;
        int16_t n = StrToNum(args.up);
        JournalInterval = n < 1 ? 1 : n > 25 ? 25 : n;
      }
    }
    acted = acted || prefix.has_value();
  }
  if (keyword == "RETRY") {
    RetryCount = Bounded(rest.up, 1, 1000, 50);
    acted = true;
  }
  if (keyword == "PCPARETRY") {
    PcpaRetry = Bounded(rest.up, 1, 10000, 250);
    acted = true;
  }
  if (keyword == "BPQRETRY") {
    BpqRetry = Bounded(rest.up, 1, 30000, 2000);
    acted = true;
  }
  if (keyword == "LOGALL") {
    LogAll = true;
    acted = true;
  }
  if (keyword == "BEACON") {
    LineRest args = rest;
    std::string minutes;
    args.TakeWord(&minutes);
    int16_t n = StrToNum(minutes);
    BeaconInterval = n > 0 ? n : 0;
    BeaconText = args.up;
    acted = true;
  }
  std::size_t eq = as_read.find('=');
  const std::string_view read_view(as_read);
  if ((read_view.starts_with("LABELS") || read_view.starts_with("labels")) && eq != std::string::npos) {
    ParseLabels(std::string_view(as_read).substr(eq + 1));
    Say("Labels set to: " + Labels[1] + "," + Labels[2] + "," + Labels[3] + "," + Labels[4] + "," +
        Labels[5]);
    acted = true;
  }
  if ((read_view.starts_with("WIDTHS") || read_view.starts_with("widths")) && eq != std::string::npos) {
    ParseWidths(std::string_view(as_read).substr(eq + 1));
    ShowWidths();
    acted = true;
  }
  if (keyword == "PRINTER") {
    int16_t n = StrToNum(rest.up);
    if (n < 1 || n > 3) {
      Say("Error specifying printer port.  Set to LPT1.");
      n = 1;
    }
    PrinterPort = static_cast<int16_t>(n - 1);
    acted = true;
  }
  if (LinuxKeyword(keyword, rest)) acted = true;

  if (!acted) Say("Warning: Unrecognized keyword \"" + keyword + "\" in config file...ignored.");
  return acted;
}

}  // namespace

std::string ConfiguredUsersFile(std::string_view config_name) {
  LineReader file;
  if (file.Open(config_name) != 0) return {};
  std::string found, line;
  while (file.ReadLine(line)) {
    TrimLeft(line);
    if (line.empty() || line[0] == CommentChar) continue;
    LineRest rest{Upper(line), line};
    std::string keyword, path;
    rest.TakeWord(&keyword);
    rest.TakeWord(nullptr, &path);
    if (keyword == "USERSFILE" && !path.empty()) found = path;
  }
  file.Close();
  return found;
}

void ReadConfig() {
  if (!CommandLineArgs.empty()) ConfigName = Upper(CommandLineArgs.front());
  if (!FileExists(ConfigName)) {
    Say("Configuration file " + ConfigName + " not found:  Using defaults and NO TNC support.");
    return;
  }
  Say("Configuration file " + ConfigName + " found");
  LineReader file;
  int code = file.Open(ConfigName);
  IntfCount = 0;
  std::string line;
  while (code == 0 && file.ReadLine(line)) {
    TrimLeft(line);
    if (line.empty() || line[0] == CommentChar) continue;
    HandleLine(line);
  }
  if (code == 0) code = file.Error();
  file.Close();
  if (code != 0) {
    // A configuration that cannot be read to its end must not half-start
    // the server (a missed DBPATH would open a database elsewhere).
    Say("Error reading configuration file " + ConfigName + ": " + IoErrorText(code));
    Plat().process->Exit(code);
  }
  if (IntfCount <= 0) {
    TNCOFF = true;
    ShownIntf = 0;
  } else {
    TNCOFF = false;
  }
  PollingEnabled = !TNCOFF;
}

}  // namespace vorn
