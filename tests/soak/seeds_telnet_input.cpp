// The fuzz target for the telnet input compiled into the test build, so that
// its seeds and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzTelnetInput
#include "../../fuzz/telnet_input_fuzz.cpp"
