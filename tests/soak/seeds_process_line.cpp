// The fuzz target for process line compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzProcessLine
#include "../../fuzz/process_line_fuzz.cpp"
