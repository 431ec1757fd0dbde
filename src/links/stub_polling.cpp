// Placeholder definitions; replaced by the real implementation of links/polling.h.
#include "links/polling.h"

namespace vorn {

void PollInterface() {}
void PollChannel() {}
void tncrecover(std::string_view) {}
void tncreset() {}

}  // namespace vorn
