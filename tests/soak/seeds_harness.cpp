// The fuzz targets' shared harness, for the replay of their seeds.
#include "../../fuzz/harness.cpp"
