// Replays the seed corpus of every fuzz target (fuzz/corpus/TARGET) through
// the target with its own checks: a seed that crashes, hangs, trips a
// sanitizer or breaks a target's rule ends the test executable.  Inputs of
// past findings belong in the corpus too, so they are replayed forever.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
int FuzzProcessLine(const uint8_t* data, size_t size);
int FuzzReadConfig(const uint8_t* data, size_t size);
int FuzzTncResponse(const uint8_t* data, size_t size);
int FuzzImport(const uint8_t* data, size_t size);
int FuzzStoreOpen(const uint8_t* data, size_t size);
int FuzzAx25Frame(const uint8_t* data, size_t size);
int FuzzKissDeframe(const uint8_t* data, size_t size);
int FuzzTelnetInput(const uint8_t* data, size_t size);
int FuzzAgwFrame(const uint8_t* data, size_t size);
}

namespace vorn {
namespace {

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

class FuzzSeeds : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzSeeds, EverySeedRunsClean) {
  const Target& t = GetParam();
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "fuzz" / "corpus" / t.name;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_FALSE(files.empty()) << "no seeds in " << dir;
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzSeeds,
    ::testing::Values(Target{"process_line", FuzzProcessLine}, Target{"read_config", FuzzReadConfig},
                      Target{"tnc_response", FuzzTncResponse}, Target{"import", FuzzImport},
                      Target{"store_open", FuzzStoreOpen}, Target{"ax25_frame", FuzzAx25Frame},
                      Target{"kiss_deframe", FuzzKissDeframe}, Target{"telnet_input", FuzzTelnetInput},
                      Target{"agw_frame", FuzzAgwFrame}),
    [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vorn
