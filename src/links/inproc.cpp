/*
 * Runs the Firmware inside the process as a TNC that is always in host mode: each Transact encodes
 * a request, feeds its bytes to the firmware and decodes the answer it produced.
 */
#include "links/inproc.h"

#include "links/hostmode.h"

namespace vorn {

InprocTnc::InprocTnc(int channels, std::string callsign) : fw_(*this, channels, std::move(callsign)) {
  fw_.host_mode = true;
}

int16_t InprocTnc::Transact(uint8_t channel, uint8_t kind, std::string_view data, Text& response) {
  response.clear();
  if (data.empty()) return RcNothingSent;
  answer_.clear();
  // Information on channel 0 is an unproto frame: the beacon goes out on
  // the radio side.
  if (channel == 0 && kind == KindInfo && radio_) radio_->Unproto(data);
  for (char c : EncodeRequest(channel, kind, data)) fw_.FromHost(static_cast<uint8_t>(c));
  ResponseDecoder d;
  bool done = false;
  // Only the last byte's result is kept, so done is true only when the answer bytes end exactly at
  // a complete frame; otherwise the result is RcTimeout.
  for (char c : answer_) done = d.Feed(static_cast<uint8_t>(c));
  answer_.clear();
  if (!done) return RcTimeout;
  if (d.channel() != channel) return RcWrongChannel;
  if (d.code() > RcUserData) return RcBadCode;
  response = d.body();
  return static_cast<int16_t>(d.code());
}

}  // namespace vorn
