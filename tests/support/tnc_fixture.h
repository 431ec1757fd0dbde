// A test fixture with one DED interface (A, "NET1", serial port 1, four user
// channels, call sign VORN-1) answered by a FakeTnc, polling enabled and the
// interface shown.  CurIntf is 1 and CurChan -1 at the start of each test.
#pragma once

#include <string>

#include "core/globals.h"
#include "support/fake_tnc.h"
#include "support/fixture.h"

namespace vorn {

class TncTest : public VornTest {
 protected:
  TncTest() {
    IntfCount = 1;
    IntfRec& r = IntfTable[1];
    r.Name = "NET1";
    r.Kind = KindDED;
    r.Port = 1;
    r.Baud = 9600;
    r.MaxUsers = 4;
    r.Callsign = "VORN-1";
    TNCOFF = false;
    PollingEnabled = true;
    ShownIntf = 1;
    CurIntf = 1;
    CurChan = -1;
    tnc.AttachSerial(fake.serial, 0);
  }

  // Information the host sent on a channel since the last call, taken out.
  std::string TakeInfo(int channel) {
    std::string s = tnc.info[channel];
    tnc.info[channel].clear();
    return s;
  }

  FakeTnc tnc{10};
};

}  // namespace vorn
