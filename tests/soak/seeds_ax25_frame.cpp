// The fuzz target for ax25 frame compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzAx25Frame
#include "../../fuzz/ax25_frame_fuzz.cpp"
