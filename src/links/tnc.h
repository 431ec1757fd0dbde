// Host-mode transactions with the TNC of interface CurIntf, channel CurChan,
// and the handling of every response code.
//
// REQUEST FRAME (host to TNC)
//   0  channel   1  kind (0 information, 1 command)   2  length - 1   3..  data
// RESPONSE FRAME (TNC to host)
//   0  channel   1  code
//   code 0:     nothing more
//   codes 1-5:  text, ended by a NUL that is not part of it
//   codes 6, 7: length - 1, then that many bytes (1..256)
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace vorn {

// One transaction, dispatched by the kind of interface CurIntf.  Results
// 0..7 are response codes; 8 empty data, 9 wrong channel, 10 code above 7,
// 15 time-out (serial); a switch or adapter passes codes above 7 as they come.
int16_t tncio(int16_t kind, std::string_view data, Text& response);
void HandleTncResponse(int16_t result, Text& text);
// The standard exchange: tncio, HandleTncResponse, and tncreset for a
// result of 11 or more.  Returns the result.
int16_t TncExchange(int16_t kind, std::string_view data);
void SendTncCommand(std::string_view command);
void SendUnproto(std::string_view text);

}  // namespace vorn
