/*
 * Turns the bytes of a weights file into an evaluation and, when the file has them, its probcut
 * lines. A single cursor moves forward through the bytes, and each section's reader picks up where
 * the one before stopped, so the order of the calls is the file's layout. Sizes read early
 * (pattern sizes, features, stages) fix how many bytes later sections take. The checksum comes
 * last and is compared only after the whole file has been parsed, so the parsing does its own
 * range checks on the way. Only then are the evaluation and probcut objects built, and what their
 * constructors refuse is reported as a damaged file too.
 */
#include "engine/player/weights_file.h"

#include <cstring>
#include <vector>

namespace flipwise::player {

namespace {

// Reads the file front to back; running past its end is a truncated file.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() {
        const auto b = take(2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t u32() {
        const auto b = take(4);
        // Each byte is widened to unsigned before shifting: left as a promoted int, a top byte of
        // 128 or more would be shifted into the sign bit.
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    // The next `n` bytes as a view into the file, not a copy. `at_` never passes the size, so the
    // subtraction can't wrap, whereas `at_ + n` could for a huge `n`.
    std::span<const std::uint8_t> take(std::size_t n) {
        if (bytes_.size() - at_ < n) throw WeightsFileError("the weights file is truncated");
        const auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }
    std::size_t at() const { return at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::size_t power_of_3(int n) {
    std::size_t p = 1;
    while (n-- > 0) p *= 3;
    return p;
}

// The probcut section of a version 2 file, as it stands: checked once the
// checksum is.
struct ProbCutSection {
    int stage_width = 0;
    std::vector<ProbCut::Pair> pairs;
};

// With no pairs it returns before the stage width is looked at, so a width of 0 is accepted there;
// otherwise the range check also keeps the division below from being by zero.
ProbCutSection read_probcut(Reader& in) {
    ProbCutSection out;
    out.stage_width = in.u16();
    out.pairs.resize(in.u16());
    if (out.pairs.empty()) return out;
    if (out.stage_width < 1 || out.stage_width > 60)
        throw WeightsFileError("the weights file is damaged: probcut stages of " + std::to_string(out.stage_width) +
                               " empties");
    // The cast brings back the sign: 0xFFFF is read as -1.
    const auto i16 = [&in] { return static_cast<std::int16_t>(in.u16()); };
    for (ProbCut::Pair& p : out.pairs) {
        p.depth = in.u8();
        p.shallow = in.u8();
        // One line per stage over 0 to 60 empties: a width of 4 gives 60 / 4 + 1 = 16 lines, the
        // last for 60 empties alone.
        p.lines.resize(static_cast<std::size_t>(60 / out.stage_width + 1));
        for (ProbCut::Line& l : p.lines) {
            // Fixed point to float: a stored 512 is a slope of 0.5, and a stored 150 in either
            // field below is 1.5 discs.
            l.a = static_cast<float>(i16()) / 1024.0f;
            l.b = static_cast<float>(i16()) / 100.0f;
            l.sigma = static_cast<float>(i16()) / 100.0f;
        }
    }
    return out;
}

// Little-endian 16-bit values.
std::vector<std::int16_t> int16s(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// Also refuses a shape with just one of the two values 0, which the callers' "none" test lets
// through.
void check_shape(int width, int hidden) {
    if (width < 1 || width > PatternNetwork::MAX_WIDTH || hidden < 1 || hidden > PatternNetwork::MAX_HIDDEN)
        throw WeightsFileError("the weights file is damaged: a network of width " + std::to_string(width) + " and " +
                               std::to_string(hidden) + " hidden units");
}

// One stage's network of `width` and `hidden` (network.h), as the file holds
// it (`shared`: each pattern's distinct rows once, as from version 6); its
// rows read in place when `keep` holds the bytes, else copied.
PatternNetwork::Parts read_network(Reader& in, int width, int hidden, const std::vector<std::size_t>& sizes,
                                   std::size_t features, bool shared, const std::shared_ptr<const void>& keep) {
    check_shape(width, hidden);
    const auto i16s = [&in](std::size_t n) { return int16s(in.take(2 * n)); };
    const auto i32s = [&in](std::size_t n) {
        std::vector<std::int32_t> out(n);
        for (auto& v : out) v = static_cast<std::int32_t>(in.u32());
        return out;
    };
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(hidden);
    PatternNetwork::Parts p;
    p.width = width;
    p.hidden = hidden;
    // Without sharing there is one row per configuration: patterns of 3 and 4 squares have 27 + 81
    // = 108 rows.
    std::size_t configs = 0;
    for (const std::size_t n : sizes) configs += n;
    std::size_t count = configs;
    if (shared) {
        std::vector<std::size_t> counts(sizes.size());
        // All patterns' counts stand before the first configuration's row, so they are read in a
        // loop of their own.
        for (std::size_t& n : counts) n = in.u16();
        p.row_of.reserve(configs);
        std::size_t first = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            for (std::size_t c = 0; c < sizes[i]; ++c) {
                // The file numbers rows within their pattern, `row_of` across all patterns. With
                // counts of 5 and 7, row 2 of the second pattern becomes 5 + 2 = 7. The bound
                // keeps a configuration from landing in the next pattern's rows.
                const std::size_t r = in.u16();
                if (r >= counts[i])
                    throw WeightsFileError("the weights file is damaged: a configuration's row beyond its pattern's " +
                                           std::to_string(counts[i]));
                p.row_of.push_back(static_cast<std::uint32_t>(first + r));
            }
            first += counts[i];
        }
        count = first;
    }
    const auto rows = in.take(count * w);
    const std::span<const std::int8_t> signed_rows(reinterpret_cast<const std::int8_t*>(rows.data()), rows.size());
    // With `keep` the rows stay a view into the file's bytes, and `keep` goes along with them;
    // without it they are copied, as nothing here would hold the bytes after the call.
    p.rows = keep ? NetworkRows(signed_rows, keep)
                  : NetworkRows(std::vector<std::int8_t>(signed_rows.begin(), signed_rows.end()));
    p.b1 = i16s(w);
    p.w2 = i16s(h * w);
    p.w2f = i32s(h * features);
    p.b2 = i32s(h);
    p.w3 = i16s(h);
    p.b3 = static_cast<std::int32_t>(in.u32());
    return p;
}

// The networks section: in version 3 one shape for all (0 and 0: none), then
// per stage a flag and, when set, its network; from version 4 per stage its
// shape (0 and 0: none) and its network, the shape's two values in 8 bits in
// version 4 and in 16 from version 5 (the mean of several networks is wider).
std::vector<std::optional<PatternNetwork::Parts>> read_networks(Reader& in, int version, int stages,
                                                                 const std::vector<std::size_t>& sizes,
                                                                 std::size_t features,
                                                                 const std::shared_ptr<const void>& keep) {
    // One slot per stage; a slot left empty is a stage without a network.
    std::vector<std::optional<PatternNetwork::Parts>> out(static_cast<std::size_t>(stages));
    if (version >= 4) {
        const auto value = [&in, version]() -> int { return version >= 5 ? in.u16() : in.u8(); };
        for (auto& net : out) {
            const int width = value();
            const int hidden = value();
            if (width != 0 || hidden != 0) net = read_network(in, width, hidden, sizes, features, version >= 6, keep);
        }
        return out;
    }
    const int width = in.u8();
    const int hidden = in.u8();
    // Here the result has no slots at all, rather than one empty slot per stage.
    if (width == 0 && hidden == 0) return {};
    check_shape(width, hidden);
    for (auto& net : out) {
        const int present = in.u8();
        if (present > 1) throw WeightsFileError("the weights file is damaged: a stage's network flag is not 0 or 1");
        if (present) net = read_network(in, width, hidden, sizes, features, false, keep);
    }
    return out;
}

}  // namespace

WeightsFile read_weights_file(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keep) {
    Reader in(bytes);
    const auto magic = in.take(4);
    if (std::memcmp(magic.data(), "FWPW", 4) != 0) throw WeightsFileError("not a weights file");
    const int version = in.u16();
    if (version < 1 || version > WEIGHTS_FILE_VERSION)
        throw WeightsFileError("the weights file has version " + std::to_string(version) + "; this build reads 1 to " +
                               std::to_string(WEIGHTS_FILE_VERSION));
    const int stages = in.u16();
    const int stage_width = in.u16();
    const int scale = in.u16();
    std::vector<PatternFeature> features(in.u16());
    for (PatternFeature& f : features) f = static_cast<PatternFeature>(in.u8());
    std::vector<Pattern> patterns(in.u16());
    // Weights per stage: one per feature plus 3^size per pattern. Two features with patterns of 3
    // and 4 squares make 2 + 27 + 81 = 110, or 220 bytes a stage.
    std::size_t stage_size = features.size();
    std::vector<std::size_t> sizes;  // each pattern's configurations
    for (Pattern& p : patterns) {
        p.size = in.u8();
        if (p.size < 1 || p.size > MAX_PATTERN_SIZE)
            throw WeightsFileError("the weights file is damaged: a pattern of " + std::to_string(p.size) + " squares");
        p.placements.resize(in.u8());
        for (auto& squares : p.placements) {
            const auto s = in.take(static_cast<std::size_t>(p.size));
            squares.assign(s.begin(), s.end());
        }
        sizes.push_back(power_of_3(p.size));
        stage_size += sizes.back();
    }
    // The stages must cover 0 to 60 empties exactly: a width of 4 needs 16. The width is tested
    // first so that 0 is never divided by.
    if (stage_width < 1 || stages != 60 / stage_width + 1)
        throw WeightsFileError("the weights file is damaged: " + std::to_string(stages) + " stages of " +
                               std::to_string(stage_width) + " empties");
    // Still only a view; the weights are converted once the checksum has matched.
    const auto raw = in.take(stage_size * static_cast<std::size_t>(stages) * 2);
    std::vector<std::optional<PatternNetwork::Parts>> networks;
    if (version >= 3) networks = read_networks(in, version, stages, sizes, features.size(), keep);
    ProbCutSection section;
    if (version >= 2) section = read_probcut(in);
    // Taken before the stored checksum is read, since that covers everything up to here but not
    // itself.
    const std::size_t body = in.at();
    const std::uint32_t stored = in.u32();
    if (in.at() != bytes.size()) throw WeightsFileError("the weights file is damaged: bytes after its end");
    if (crc32(bytes.first(body)) != stored) throw WeightsFileError("the weights file is damaged: checksum mismatch");
    std::vector<std::int16_t> weights = int16s(raw);
    // The constructors' std::invalid_argument becomes a WeightsFileError, so a caller has one type
    // to catch for bad contents.
    try {
        PatternWeights evaluation(stage_width, scale, std::move(features), std::move(patterns), std::move(weights),
                                  std::move(networks));
        std::optional<ProbCut> probcut;
        // Without pairs, as in every version 1 file, `probcut` stays empty.
        if (!section.pairs.empty()) probcut.emplace(section.stage_width, std::move(section.pairs));
        return {std::move(evaluation), std::move(probcut)};
    } catch (const std::invalid_argument& e) {
        throw WeightsFileError(std::string("the weights file is damaged: ") + e.what());
    }
}

}  // namespace flipwise::player
