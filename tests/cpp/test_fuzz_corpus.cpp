// Every input the fuzzer found interesting, replayed on every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "load_check.h"

namespace {

// Runs each corpus file's raw bytes through the shared load check, where an empty string means
// success and other text shows up in the failure.
TEST(FuzzCorpus, EveryFileLoadsAsPromised) {
    namespace fs = std::filesystem;
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(FLIPWISE_FUZZ_CORPUS)) {
        std::ifstream in(item.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        EXPECT_EQ(flipwise::fuzz::check_load(bytes.data(), bytes.size()), "") << item.path();
        ++files;
    }
    // An empty directory would pass the loop unchecked; at least 11 files must be read.
    EXPECT_GT(files, 10u);
}

}  // namespace
