// The weights file's reading: its checksum by either method, and a file read
// in place (its networks' rows left where the bytes lie) as it is copied.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "engine/player/crc32.h"
#include "engine/player/weights_file.h"

namespace flipwise::player {
namespace {

// Every length about the folding's 16- and 64-byte steps, from every offset
// of an aligned block, and one long run: the folded checksum equals the
// byte at a time one (and zlib's value for a known string).
TEST(Crc32, FoldedEqualsByteAtATimeAtEveryLengthAndOffset) {
    std::mt19937_64 rng(51);
    std::vector<std::uint8_t> bytes(1 << 16);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::span<const std::uint8_t> all(bytes);
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t n = 0; n <= 300; ++n)
            ASSERT_EQ(crc32(all.subspan(offset, n)), crc32_bytewise(all.subspan(offset, n)))
                << "offset " << offset << ", " << n << " bytes";
    EXPECT_EQ(crc32(all), crc32_bytewise(all));
    const std::string text(100, 'a');
    EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0xAF707A64u);
}

std::vector<std::uint8_t> shipped_bytes() {
    std::ifstream in(FLIPWISE_PLAYER_WEIGHTS, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " FLIPWISE_PLAYER_WEIGHTS);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Read in place, the weights keep the bytes they refer to (their holder
// gone) and score every position as a copy does.
TEST(WeightsFile, ReadInPlaceKeepsItsBytesAndScoresAsACopy) {
    const std::vector<std::uint8_t> bytes = shipped_bytes();
    const WeightsFile copied = read_weights_file(bytes);
    auto held = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    const std::weak_ptr<const std::vector<std::uint8_t>> watch = held;
    const WeightsFile in_place = read_weights_file(*held, held);
    held.reset();
    EXPECT_FALSE(watch.expired());
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Random discs at every stage, networks or not.
        const Bits taken = (rng() & rng()) | (i % 2 ? rng() : 0);
        const Bits own = taken & rng();
        ASSERT_EQ(in_place.evaluation.evaluate_units(own, taken & ~own),
                  copied.evaluation.evaluate_units(own, taken & ~own));
    }
}

}  // namespace
}  // namespace flipwise::player
