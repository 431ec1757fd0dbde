// Polling of every channel, and the two last resorts: resynchronising a TNC
// and the hardware reset.
#pragma once

#include <string_view>

namespace vorn {

void PollInterface();
void PollChannel();
void tncrecover(std::string_view reason);
void tncreset();

}  // namespace vorn
