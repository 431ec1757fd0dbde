// Placeholder definitions; replaced by the real implementation of links/tnc.h.
#include "links/tnc.h"

namespace vorn {

int16_t tncio(int16_t, std::string_view, Text& response) {
  response.clear();
  return 0;
}
void HandleTncResponse(int16_t, Text&) {}
int16_t TncExchange(int16_t, std::string_view) { return 0; }
void SendTncCommand(std::string_view) {}
void SendUnproto(std::string_view) {}

}  // namespace vorn
