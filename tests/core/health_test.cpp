/*
 * Checks the database health states. SetDegraded and SetFailure set HealthState and overwrite the
 * channel modes of every interface slot from 1 to 4, and SevereErrorHook reports the stored store
 * error, switches to FAILURE and pauses.
 */
#include "core/health.h"

#include "core/globals.h"
#include "store/datafile.h"
#include "store/errors.h"
#include "support/fixture.h"

namespace vorn {
namespace {

class HealthStates : public VornTest {};

TEST_F(HealthStates, DegradedAndFailureSetEveryUserChannel) {
  struct Case {
    void (*set)();
    const char* state;
    AccessMode mode;
  } cases[] = {{SetDegraded, "DEGRADED", ModeReadOnly}, {SetFailure, "FAILURE ", ModeChat}};
  for (const Case& c : cases) {
    ApplyDefaults();
    IntfCount = 1;
    IntfTable[1].MaxUsers = 4;
    // A mode set beforehand shows that every mode is overwritten. Slots 2 to 4 are set too,
    // although IntfCount is 1.
    IntfTable[1].ChanMode[3] = ModeChatOnly;
    c.set();
    // "FAILURE " carries a trailing blank, which makes it eight characters long like "DEGRADED".
    EXPECT_EQ(HealthState, c.state);
    for (int n = 1; n <= 4; ++n) {
      // Channel -1 stays ModeFull in both states, while channels 0 to 10 take the new mode.
      EXPECT_EQ(IntfTable[n].ChanMode[-1], ModeFull) << n;
      for (int ch = 0; ch <= 10; ++ch) EXPECT_EQ(IntfTable[n].ChanMode[ch], c.mode) << n << "/" << ch;
    }
  }
}

TEST_F(HealthStates, SevereErrorHookReportsAndPauses) {
  StoreError = 40001;  // shown unsigned
  StoreErrorText = "Disk full on VORNDATA.DAT";
  CurChan = -1;
  SevereErrorHook();
  EXPECT_EQ(HealthState, "FAILURE ");
  EXPECT_EQ(IntfTable[2].ChanMode[5], ModeChat);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Severe error 40001",
                         "Disk full on VORNDATA.DAT",
                         "Severe error 40001",  // the reply, logged at the console
                         "Disk full on VORNDATA.DAT",
                         "Attempting to close database.  Status now 'FAILURE'.  Intervention required.",
                         "Database files closed successfully.",
                         "*** Next release will stay in FAILURE mode and continue polling.",
                         "*** For now, we quit from here.",
                     }));
  // The hook pauses once, for 2000 on the fake clock.
  EXPECT_EQ(fake.clock.delays, std::vector<int>{2000});
  // The store error globals are reset so that later tests do not see them.
  StoreError = 0;
  StoreErrorText.clear();
}

}  // namespace
}  // namespace vorn
