// The fuzz target for tnc response compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzTncResponse
#include "../../fuzz/tnc_response_fuzz.cpp"
