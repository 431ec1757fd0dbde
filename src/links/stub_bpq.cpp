// Placeholder definitions; replaced by the real implementation of links/bpq.h.
#include "links/bpq.h"

namespace vorn {

uint8_t BPQin() { return 0; }
void BPQout(uint8_t) {}
void BpqSendText(std::string_view) {}
void BpqDrain() {}
void BPQflush() {}
void BpqStart() {}
int16_t tncioBPQ(int16_t, std::string_view, Text& response) {
  response.clear();
  return 0;
}
uint8_t DRSIin() { return 0; }
void DRSIout(uint8_t) {}
void DrsiSendText(std::string_view) {}
void DrsiDrain() {}
void DrsiStart() {}
int16_t tncioDRSI(int16_t, std::string_view, Text& response) {
  response.clear();
  return 0;
}

}  // namespace vorn
