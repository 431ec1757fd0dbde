// The misbehaviour switches of the emulated TNC, for failure tests and
// drills: a filter on the firmware (links/firmware.h) that loses bytes,
// refuses frames with "TNC BUSY", leaves them unanswered, or answers them
// with garbage, a wrong channel, a wrong code or bytes given by the test.
// Each switch counts down over the next frames or bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "links/firmware.h"

namespace tncsim {

class Misbehaviour : public vorn::FirmwareFilter {
 public:
  int drop_out = 0;       // bytes to the host that are lost
  int drop_in = 0;        // bytes from the host that are lost
  int wrong_channel = 0;  // answers that carry another channel
  int busy = 0;           // frames refused with "TNC BUSY"
  int silent = 0;         // frames taken but not answered
  bool mute = false;      // nothing is answered until cleared
  int garbage = 0;        // the next answer is this many random bytes
  int bad_code = -1;      // the next answer carries this code
  // Each replaces the next answer with these bytes (after `silent`).
  std::deque<std::string> raw_answers;
  // Where the switches say what they did.
  std::function<void(std::string_view)> log;

  bool TakeByte() override;
  bool Refuse(int channel, std::string* answer) override;
  void Answer(int channel, std::string* answer) override;
  void Out(std::string* bytes) override;

 private:
  void Log(const std::string& line) {
    if (log) log(line);
  }
  uint32_t seed_ = 12345;
};

}  // namespace tncsim
