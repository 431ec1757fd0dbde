// Health states: DEGRADED after a backup that leaves too little free space,
// FAILURE on a fatal store error (then the program closes its files and ends).
#pragma once

namespace vorn {

void SetDegraded();
void SetFailure();
// Installed as the store's FatalHook just before the main loop starts.
void SevereErrorHook();

}  // namespace vorn
