// Placeholder definitions; replaced by the real implementation of core/interfaces.h.
#include "core/interfaces.h"

namespace vorn {

bool AttachInterface(std::string) { return false; }
double AttachParam(std::string_view, std::string_view) { return -1; }
bool MbbiosPresent(int16_t) { return false; }
uint8_t SerialParams(int, char, int, int) { return 0; }
bool InitSerialPort(int16_t, int, char, int, int) { return false; }

}  // namespace vorn
