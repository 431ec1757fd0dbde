// ATTACH lines: the interface definitions of the configuration file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Parses an upper-cased ATTACH line (keyword removed) into slot
// IntfCount + 1; true when attached (the caller then counts it).
bool AttachInterface(std::string line);
// The number behind `key` in `line`: -1 when the key is missing, 0 when it
// is not followed by a number.
double AttachParam(std::string_view key, std::string_view line);
// AttachParam truncated toward zero into a 16-bit field: -1 when the key is
// missing; a value that does not fit in 16 bits counts as not a number (0).
int16_t AttachParam16(std::string_view key, std::string_view line);
bool MbbiosPresent(int16_t port);
uint8_t SerialParams(int baud, char parity, int data_bits, int stop_bits);
bool InitSerialPort(int16_t port, int baud, char parity, int data_bits, int stop_bits);

}  // namespace vorn
