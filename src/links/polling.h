// Polling of every channel, and the two last resorts: resynchronising a TNC
// and the hardware reset.
#pragma once

#include <string_view>

namespace vorn {

void PollInterface();
void PollChannel();
void tncrecover(std::string_view reason);
void tncreset();
// The two halves of the reset pulse, for a recovery that waits between them
// in the one wait; false when no pulse is given (no TNCs, the program
// ending).
inline constexpr int kResetPauseMs = 500;
bool ResetPulseOn();
void ResetPulseOff();
// The reset that follows a failed transaction (result 11 and above).
void ResetAfter(int16_t result);

}  // namespace vorn
