// The console layout: title, channel window, status row, log window,
// function-key line and the two-row input window.
#pragma once

namespace vorn {

void EnterLogWindow();
void EnterChanWindow();
void EnterInputWindow();
void DrawScreen();
void ShowChannels();
void ShowLinkStatus();
void ShowModes();
void RefreshStatus();

}  // namespace vorn
