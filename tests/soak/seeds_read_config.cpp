// The fuzz target for read config compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzReadConfig
#include "../../fuzz/read_config_fuzz.cpp"
