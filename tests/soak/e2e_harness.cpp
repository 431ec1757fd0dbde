// The end-to-end harness (child processes, tncsim with its control port) is
// shared with the end-to-end tests; it is compiled into this executable too.
#include "e2e/harness.cpp"
