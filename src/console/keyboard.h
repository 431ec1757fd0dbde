// The sysop's keyboard: typed lines and the function keys.
#pragma once

namespace vorn {

// Handles every key that is waiting; leaves the log window current.
void SysopKeys();
// Reads the scan code of an extended key and acts on it.
void FunctionKey();

}  // namespace vorn
