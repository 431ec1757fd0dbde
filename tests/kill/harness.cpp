// The end-to-end harness (server, TNC emulator and stations as processes),
// built into this test executable as well.
#include "e2e/harness.cpp"
