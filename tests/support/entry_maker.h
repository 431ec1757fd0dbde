// An entry record from its values, in the order the database test fixture
// stores them (fields 1 to 4, message, day, time).
#pragma once

#include <string>

#include "entries/database.h"

namespace vorn {

inline EntryRec MakeEntry(const std::string& f1, const std::string& f2, const std::string& f3,
                          const std::string& f4, const std::string& message, const std::string& day = "15",
                          const std::string& time = "1200") {
  EntryRec e;
  e.Field1 = f1;
  e.Field2 = f2;
  e.Field3 = f3;
  e.Field4 = f4;
  e.Message = message;
  e.Day = day;
  e.Time = time;
  return e;
}

}  // namespace vorn
