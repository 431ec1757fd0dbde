// Placeholder definitions; replaced by the real implementation of core/health.h.
#include "core/health.h"

namespace vorn {

void SetDegraded() {}
void SetFailure() {}
void SevereErrorHook() {}

}  // namespace vorn
