// Placeholder definitions; replaced by the real implementation of console/keyboard.h.
#include "console/keyboard.h"

namespace vorn {

void SysopKeys() {}
void FunctionKey() {}

}  // namespace vorn
