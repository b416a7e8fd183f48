// The pattern evaluation's weights as a file (written by tools/train_eval):
// a versioned header, the layout, the weights and a checksum, so that a
// damaged or foreign file is refused with its reason rather than misread.
//
// Little-endian: "FWPW", version u16, stages u16, stage width u16, scale u16;
// features: count u16, each feature's number u8; patterns: count u16, each
// with size u8, placements u8 and the placements' squares u8; then per stage
// the features' weights and each pattern's 3^size weights, i16; then the
// CRC-32 of everything before it, u32.
//
// Version 2 adds, before the checksum, the probcut lines fitted with these
// weights (probcut.h): stage width u16 and pairs u16 (0 and 0: none); per
// pair its depth u8 and shallow depth u8, then per stage a line's a in
// 1/1024, b and sigma in 1/100 discs, i16 each. Version 1 files (no lines)
// are still read.
//
// Version 3 adds, between the stages' weights and the probcut lines, the
// stages' networks (network.h): width u8 and hidden u8 (0 and 0: none); then
// per stage a flag u8 (0 or 1) and, when 1, the network: its rows (every
// pattern's 3^size configurations, `width` each) i8, b1 i16, w2 i16 (per
// hidden unit its `width`), w2f i32 (per hidden unit a weight per feature),
// b2 i32, w3 i16, b3 i32.
//
// Version 4 gives each stage's network its own shape, so that only the stages
// a wider network pays in pay for it: the section is, per stage, width u8 and
// hidden u8 (0 and 0: none) and, when not 0, the network as in version 3.
//
// Version 5 holds that shape's width and hidden in u16 each: a stage that
// takes the mean of several networks holds them as one wider than 255.
//
// Version 6 holds a network's rows once for the configurations of a pattern
// that share them (those a pattern's symmetry reads alike, and the ones
// training never saw, all 0): per pattern its count of rows u16, then per
// configuration (each pattern's 3^size in turn) its row among its pattern's
// u16, then the rows, each pattern's in turn, `width` each, i8; then b1 and
// the rest as before.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/player/crc32.h"
#include "engine/player/patterns.h"
#include "engine/player/probcut.h"

namespace flipwise::player {

inline constexpr std::uint16_t WEIGHTS_FILE_VERSION = 6;

class WeightsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a weights file holds: the evaluation, and the probcut lines measured
// with it if the file has them.
struct WeightsFile {
    PatternWeights evaluation;
    std::optional<ProbCut> probcut;
};

// The contents of a file's bytes; WeightsFileError naming what is wrong with
// a file that is truncated, damaged, of another version or not one. With
// `keep`, which holds `bytes` (a mapped file), the networks' rows, most of a
// file, are read where they lie rather than copied.
WeightsFile read_weights_file(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keep = nullptr);

// The evaluation alone.
inline PatternWeights read_weights(std::span<const std::uint8_t> bytes) {
    return std::move(read_weights_file(bytes).evaluation);
}

}  // namespace flipwise::player
