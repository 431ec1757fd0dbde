// The fuzz target for store open compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzStoreOpen
#include "../../fuzz/store_open_fuzz.cpp"
