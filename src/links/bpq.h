// The packet switch and the adapter driver, reached through a software
// interrupt that moves one byte per call (a byte stream on Linux).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace vorn {

uint8_t BPQin();
void BPQout(uint8_t byte);
void BpqSendText(std::string_view text);
void BpqDrain();
void BPQflush();
void BpqStart();
int16_t tncioBPQ(int16_t kind, std::string_view data, Text& response);

uint8_t DRSIin();
void DRSIout(uint8_t byte);
void DrsiSendText(std::string_view text);
void DrsiDrain();
void DrsiStart();
int16_t tncioDRSI(int16_t kind, std::string_view data, Text& response);

}  // namespace vorn
