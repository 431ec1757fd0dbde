// The console layout: title, channel window, status row, log window,
// function-key line and the two-row input window.
#pragma once

#include <string>

namespace vorn {

void EnterLogWindow();
void EnterChanWindow();
void EnterInputWindow();
void DrawScreen();
void ShowChannels();
void ShowLinkStatus();
void ShowModes();
void RefreshStatus();

// The fixed rows: the title (row 1) and the function-key line (row 23),
// 80 characters each.
std::string TitleLine();
std::string FunctionKeyLine();

}  // namespace vorn
