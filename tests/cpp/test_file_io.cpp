// The file helpers of the save: which directory a rename is synced in.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "persistence/file_io.h"

namespace flipwise::io {
namespace {

TEST(FileIo, DirectoryOfAPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"ai.bin", "."},         // a bare name: the current directory
        {"/ai.bin", "/"},        // at the root: not the empty name
        {"//ai.bin", "/"},
        {"data/ai.bin", "data"},
        {"/var/lib/flipwise/ai.bin", "/var/lib/flipwise"},
        {"data//ai.bin", "data"},
        {"./ai.bin", "."},
    };
    for (const auto& [path, dir] : cases) EXPECT_EQ(directory_of(path), dir) << path;
}

}  // namespace
}  // namespace flipwise::io
