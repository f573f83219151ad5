// The fuzz harness's seed corpus and every input it once found a fault with, replayed: what the
// frame reader and the reply parsers take of each must be possible.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/pulse_stream_input.h"

namespace {

namespace fs = std::filesystem;

void replay(const char* folder) {
  const fs::path dir = fs::path(ZINGTAP_FUZZ_DIR) / folder;
  size_t inputs = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(zingtap_fuzz::pulse_stream_input(data.data(), data.size())) << e.path();
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << dir;  // a folder that went missing must not pass for an empty one
}

TEST(PulseFuzzInputs, SeedCorpus) { replay("corpus"); }
TEST(PulseFuzzInputs, Findings) { replay("findings"); }

}  // namespace
