// DED host mode over a serial port.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace vorn {

// Status words of SerialFrameExchange.
inline constexpr uint16_t ExchangeNothingSent = 0x2000;
inline constexpr uint16_t ExchangeCut = 0x4000;
inline constexpr uint16_t ExchangeTimeout = 0x8000;

uint16_t SerialFrameExchange(int16_t port, uint16_t tries, int16_t channel, int16_t kind,
                             std::string_view data, Text& response, int16_t& channel_out, int16_t& code_out);
bool SerialRawExchange(int16_t port, uint16_t tries, std::string_view text, Text& response, char terminator);
bool SerialDrainByte(uint8_t& byte);
int16_t TNCIOMB(int16_t kind, std::string_view data, Text& response);
void DedStart();
void DedRecover();
// The busy wait shared by the transports; `first` is true at the first busy
// answer of a transport call (and is cleared here).
void BusyWait(std::string_view busy_line, bool& first);

}  // namespace vorn
