// The fuzz target for kiss deframe compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzKissDeframe
#include "../../fuzz/kiss_deframe_fuzz.cpp"
