// The configuration file: keyword lines read once at start-up, and the
// label and width lists that the LABELS and WIDTHS commands share with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Linux settings (keywords of this port, documented in the README).
extern int PageCacheSlots;  // PAGECACHE n: slots of the store's page cache
// USERSFILE path: the logins of network users (call and password hash);
// empty when not set.  The path keeps its case.
extern std::string UsersFile;
// IDLE n: minutes without a typed character after which a network user's
// connection ends; 0 for never (30 by default).
extern int IdleMinutes;
// WEB [addr:]port or WEB OFF: where the web view listens (127.0.0.1 and
// 8080 by default); WebPort 0 with WebOn takes any free port (tests).
extern bool WebOn;
extern std::string WebAddress;
extern int WebPort;
// Reads the argument of a WEB line ("OFF", "8080", "0.0.0.0:8080",
// "[::1]:8080"); false (settings unchanged) for anything else.
bool ParseWebSetting(std::string_view arg);

// Reads ConfigName (chosen from CommandLineArgs), sets the settings and the
// interface table, may end the program with exit code 5.
void ReadConfig();
// The path of the last USERSFILE line of the configuration file
// `config_name` (as read, its case kept), or empty when it has none or
// cannot be read.  Reads nothing else and says nothing.
std::string ConfiguredUsersFile(std::string_view config_name);

void ParseLabels(std::string_view list);
void ParseWidths(std::string_view list);
// Replies " Widths now: " and the four widths.
void ShowWidths();
// "*" for -1, else the number.
std::string WidthText(int16_t w);

}  // namespace vorn
