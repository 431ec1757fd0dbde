// The fuzz target for agw frame compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzAgwFrame
#include "../../fuzz/agw_frame_fuzz.cpp"
