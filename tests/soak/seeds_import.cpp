// The fuzz target for import compiled into the test build, so that its seeds
// and the inputs of past findings are replayed by every test run.
#define LLVMFuzzerTestOneInput FuzzImport
#include "../../fuzz/import_fuzz.cpp"
