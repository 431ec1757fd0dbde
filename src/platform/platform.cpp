/*
 * Holds the one installed Platform in a file-local object, and checks dates and times against the
 * ranges the DOS clock accepts.
 */
#include "platform/platform.h"

namespace vorn {

namespace {
Platform g_platform;
}

Platform& Plat() { return g_platform; }

void InstallPlatform(const Platform& p) { g_platform = p; }

bool ValidDosDate(int year, int month, int day) {
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int limit = kDays[month - 1];
  // Gregorian leap rule: 2000 and 1996 give February 29 days, 1990 gives 28.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) limit = 29;
  return day <= limit;
}

bool ValidDosTime(int hour, int minute, int second, int hundredths) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         hundredths >= 0 && hundredths <= 99;
}

}  // namespace vorn
