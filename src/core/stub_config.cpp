// Placeholder definitions; replaced by the real implementation of core/config.h.
#include "core/config.h"

namespace vorn {

int PageCacheSlots = 33;

void ReadConfig() {}

}  // namespace vorn
