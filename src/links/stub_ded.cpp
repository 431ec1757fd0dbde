// Placeholder definitions; replaced by the real implementation of links/ded.h.
#include "links/ded.h"

namespace vorn {

// Answer every exchange with ExchangeTimeout and every raw exchange or drain with false; TNCIOMB
// empties the response and returns 0; starting, recovering and the busy wait do nothing.
uint16_t SerialFrameExchange(int16_t, uint16_t, int16_t, int16_t, std::string_view, Text&, int16_t&,
                             int16_t&) {
  return ExchangeTimeout;
}
bool SerialRawExchange(int16_t, uint16_t, std::string_view, Text&, char) { return false; }
bool SerialDrainByte(uint8_t&) { return false; }
int16_t TNCIOMB(int16_t, std::string_view, Text& response) {
  response.clear();
  return 0;
}
void DedStart() {}
void DedRecover() {}
void BusyWait(std::string_view, bool&) {}

}  // namespace vorn
