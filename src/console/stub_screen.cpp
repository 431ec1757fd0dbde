// Placeholder definitions; replaced by the real implementation of console/screen.h.
#include "console/screen.h"

namespace vorn {

void EnterLogWindow() {}
void EnterChanWindow() {}
void EnterInputWindow() {}
void DrawScreen() {}
void ShowChannels() {}
void ShowLinkStatus() {}
void ShowModes() {}
void RefreshStatus() {}

}  // namespace vorn
