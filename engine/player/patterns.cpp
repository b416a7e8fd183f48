/*
 * Builds the configurations of all placements eight at a time and adds up the weights they select
 * into a position's value. The constructor turns each pattern's squares into powers of 3 per
 * square; view sums those powers over the discs, and play adjusts a parent's views for one move.
 * Either result goes to a kernel chosen by use_kernel, which adds counted features, table weights
 * and, where asked, the stage's network. sum and change maintain that network's first-layer sums
 * for callers that follow a line. Only the constructor and use_kernel write members, so use_kernel
 * must not run while another thread evaluates.
 */
#include "engine/player/patterns.h"

#include "engine/core/mobility_avx2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace flipwise::player {

namespace {

// Bits 0, 7, 56 and 63, the four ends of the first and last rows.
constexpr Bits CORNERS = 0x8100000000000081ULL;

// For n = 0 this gives 1, the weight of a placement's last digit. The largest use is n = 10,
// 59049, well within an int.
int power_of_3(int n) {
    int p = 1;
    while (n-- > 0) p *= 3;
    return p;
}

// Beyond this many chunks, a fresh evaluation takes its views from the heap.
constexpr int STACK_CHUNKS = 16;

}  // namespace

namespace {

// Copying through memcpy lets p be any std::uint16_t address: the vectors and arrays passed here
// promise only 2-byte alignment, while dereferencing an IndexChunk pointer would need 16.
FLIPWISE_INLINE IndexChunk load(const std::uint16_t* p) {
    IndexChunk v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
FLIPWISE_INLINE void store(std::uint16_t* p, IndexChunk v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// The evaluation from the views, one copy per instruction set: mobility and
// popcount are most of what a leaf costs besides its table reads.
struct PatternKernel {
    // The placements' weights, one read at a time; the network as the compiler makes it.
    struct ScalarSum {
        // table[p] already includes the offset past the feature weights, so w is the start of the
        // whole stage. index needs just its first n entries here, unlike the gathering version,
        // which reads whole chunks.
        FLIPWISE_INLINE static std::int32_t of(const std::int16_t* w, const std::int32_t* table,
                                               const std::uint16_t* index, int n) {
            std::int32_t sum = 0;
            for (int p = 0; p < n; ++p) sum += w[table[p] + index[p]];
            return sum;
        }
        FLIPWISE_INLINE static std::int32_t network(const PatternNetwork& net, const std::int32_t* rows,
                                                    const std::uint16_t* index, int n, const std::int32_t* features) {
            return net.evaluate(rows, index, n, features);
        }
        FLIPWISE_INLINE static std::int32_t network(const PatternNetwork& net, const std::int16_t* sums,
                                                    const std::int32_t* features) {
            return net.evaluate_sums(sums, features);
        }
    };

    // Eight at a time: each lane gathers the 32 bits at its weight and keeps
    // the low 16, sign-extended (the weights end with a spare 0, so the last
    // weight's read stays inside them). The network by network_avx2.cpp.
    struct GatherSum {
        // The scale of 2 makes each lane of `at` count 16-bit weights. With weights -5 and 7 side
        // by side, the lane at the first reads 0x0007FFFB; shifting left gives 0xFFFB0000, and the
        // arithmetic shift back gives -5, the neighbour gone. Lanes outside the mask read no
        // memory and stay 0.
        [[gnu::target("avx2")]] static inline __m256i weights_at(const std::int16_t* w, __m256i at, __m256i mask) {
            const __m256i got =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(w), at, mask, 2);
            return _mm256_srai_epi32(_mm256_slli_epi32(got, 16), 16);
        }
        [[gnu::target("avx2")]] static inline std::int32_t of(const std::int16_t* w, const std::int32_t* table,
                                                              const std::uint16_t* index, int n) {
            __m256i sum = _mm256_setzero_si256();
            const __m256i all = _mm256_set1_epi32(-1);
            int p = 0;
            for (; p + 8 <= n; p += 8) {
                const __m256i at =
                    _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + p)),
                                     _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index + p))));
                sum = _mm256_add_epi32(sum, weights_at(w, at, all));
            }
            // With n = 13, one full round leaves p = 8 and n - p = 5, so lanes 0 to 4 pass the
            // comparison and 5 to 7 are masked off. The same mask guards both the table load and
            // the gather, so the three idle lanes add 0.
            if (p < n) {
                // The index lanes run to a whole chunk; the table does not.
                const __m256i mask =
                    _mm256_cmpgt_epi32(_mm256_set1_epi32(n - p), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
                const __m256i at =
                    _mm256_add_epi32(_mm256_maskload_epi32(table + p, mask),
                                     _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index + p))));
                sum = _mm256_add_epi32(sum, weights_at(w, at, mask));
            }
            // Folds eight lanes to one: the upper four onto the lower four, then 0x4E swaps the
            // 64-bit halves and 0xB1 swaps neighbours, after which lane 0 holds the total.
            __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
            s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
            return _mm_cvtsi128_si32(s);
        }
        [[gnu::target("avx2")]] static inline std::int32_t network(const PatternNetwork& net, const std::int32_t* rows,
                                                                   const std::uint16_t* index, int n,
                                                                   const std::int32_t* features) {
            return net.evaluate_avx2(rows, index, n, features);
        }
        [[gnu::target("avx2")]] static inline std::int32_t network(const PatternNetwork& net,
                                                                   const std::int16_t* sums,
                                                                   const std::int32_t* features) {
            return net.evaluate_sums_avx2(sums, features);
        }
    };

    // NETWORK: with the stage's network, if it has one; its first layer's
    // sums `sums` when not null.
    template <class Mobility, class Sum, bool NETWORK>
    FLIPWISE_INLINE static std::int32_t evaluate(const PatternWeights& pw, Bits own, Bits opp,
                                                 const std::uint16_t* index, const std::int16_t* sums = nullptr) {
        const Bits empty = ~(own | opp);
        const int empties = count(empty);
        const int stage = pw.stage_of(empties);
        // A stage's block starts with one weight per feature in the order of features_, which is
        // why the loop below can use w[i]; the pattern tables follow in the same block.
        const std::int16_t* w = pw.weights_.data() + static_cast<std::size_t>(stage) * pw.stage_size_;
        std::int32_t sum = 0;
        std::array<std::int32_t, MAX_FEATURES> values;
        Bits own_moves = 0, opp_moves = 0;
        // Move generation is the dear part, so it waits until a feature asks for it and then
        // serves both MOBILITY and CORNER_MOVES, in whichever order or number the layout lists
        // them.
        bool moves_known = false;
        for (std::size_t i = 0; i < pw.features_.size(); ++i) {
            int value = 0;
            switch (pw.features_[i]) {
                case PatternFeature::BIAS:
                    value = 1;
                    break;
                case PatternFeature::MOBILITY:
                case PatternFeature::CORNER_MOVES:
                    if (!moves_known) {
                        own_moves = Mobility::of(own, opp, empty);
                        opp_moves = Mobility::of(opp, own, empty);
                        moves_known = true;
                    }
                    value = pw.features_[i] == PatternFeature::MOBILITY
                                ? count(own_moves) - count(opp_moves)
                                : count(own_moves & CORNERS) - count(opp_moves & CORNERS);
                    break;
                case PatternFeature::POTENTIAL:
                    // An empty square touching discs of both colours is counted on both sides and
                    // cancels out.
                    value = count(empty & adjacent(opp)) - count(empty & adjacent(own));
                    break;
                case PatternFeature::PARITY:
                    // With an odd count, say 7, and no passes, the side to move takes the 1st,
                    // 3rd, 5th and 7th of the remaining squares, hence 1. A full board counts as
                    // even and gives -1.
                    value = (empties & 1) ? 1 : -1;
                    break;
                case PatternFeature::DISCS:
                    value = count(own) - count(opp);
                    break;
            }
            sum += w[i] * value;
            // Kept unweighted, because the network takes the features' raw values as inputs.
            // Entries from features_.size() on are left unset.
            values[i] = value;
        }
        const int placements = static_cast<int>(pw.tables_.size());
        // Reads the view of the side to move alone, so callers holding both views pass the start
        // of the slot.
        sum += Sum::of(w, pw.tables_.data(), index, placements);
        if constexpr (NETWORK) {
            // A stage without a network adds nothing. Null sums fall back to working from the
            // configurations, with rows_ rather than tables_, since a network's rows are numbered
            // without the features in front.
            if (const auto& network = pw.networks_[stage])
                sum += sums ? Sum::network(*network, sums, values.data())
                            : Sum::network(*network, pw.rows_.data(), index, placements, values.data());
        }
        return sum;
    }

    // These entry points give evaluate a body per instruction set, and all take the same arguments
    // so that use_kernel can store any of them in one pointer type. Those with a target attribute
    // may run only on a processor that has the named instructions, which is why they are reached
    // through use_kernel.
    static std::int32_t generic_sums(const PatternWeights& pw, Bits own, Bits opp, const std::uint16_t* index,
                                     const std::int16_t* sums) {
        return evaluate<ScalarMobility, ScalarSum, true>(pw, own, opp, index, sums);
    }
    [[gnu::target("popcnt")]] static std::int32_t popcnt_sums(const PatternWeights& pw, Bits own, Bits opp,
                                                              const std::uint16_t* index, const std::int16_t* sums) {
        return evaluate<ScalarMobility, ScalarSum, true>(pw, own, opp, index, sums);
    }
    [[gnu::target("avx2,bmi,popcnt")]] static std::int32_t avx2_sums(const PatternWeights& pw, Bits own, Bits opp,
                                                                     const std::uint16_t* index,
                                                                     const std::int16_t* sums) {
        return evaluate<avx2::Mobility, GatherSum, true>(pw, own, opp, index, sums);
    }

    // Leaves sums null, so with NETWORK true the first layer is computed from the configurations;
    // with NETWORK false the network branch is not compiled in at all.
    template <bool NETWORK>
    static std::int32_t generic(const PatternWeights& pw, Bits own, Bits opp, const std::uint16_t* index) {
        return evaluate<ScalarMobility, ScalarSum, NETWORK>(pw, own, opp, index);
    }
    template <bool NETWORK>
    [[gnu::target("popcnt")]] static std::int32_t popcnt(const PatternWeights& pw, Bits own, Bits opp,
                                                         const std::uint16_t* index) {
        return evaluate<ScalarMobility, ScalarSum, NETWORK>(pw, own, opp, index);
    }
    template <bool NETWORK>
    [[gnu::target("avx2,bmi,popcnt")]] static std::int32_t avx2(const PatternWeights& pw, Bits own, Bits opp,
                                                                const std::uint16_t* index) {
        return evaluate<avx2::Mobility, GatherSum, NETWORK>(pw, own, opp, index);
    }
};

// The arguments features and weights are moved into members before the body runs, so the checks
// below read features_ and weights_. A failed check throws out of the constructor and leaves no
// object behind.
PatternWeights::PatternWeights(int stage_width, int scale, std::vector<PatternFeature> features,
                               std::vector<Pattern> patterns, std::vector<std::int16_t> weights,
                               std::vector<std::optional<PatternNetwork::Parts>> networks)
    : stage_width_(stage_width), scale_(scale), features_(std::move(features)), weights_(std::move(weights)) {
    if (stage_width < 1 || stage_width > 61)
        throw std::invalid_argument("a stage spans 1 to 61 empties, not " + std::to_string(stage_width));
    if (scale < 1) throw std::invalid_argument("the scale must be positive");
    // Empties run from 0 to 60. A width of 4 gives 16 stages, the last holding 60 alone, and
    // stage_of(60) = 15 is its index; a width of 61 gives a single stage.
    stages_ = 60 / stage_width + 1;
    // An enum value read from data can be any byte, and one of 6 or more would match no case in
    // evaluate's switch and silently count as 0.
    for (const PatternFeature f : features_)
        if (static_cast<int>(f) >= FEATURE_KINDS)
            throw std::invalid_argument("unknown feature " + std::to_string(static_cast<int>(f)));
    // Bounds the fixed array of values that evaluate fills, one entry per feature.
    if (features_.size() > MAX_FEATURES)
        throw std::invalid_argument("at most " + std::to_string(MAX_FEATURES) + " features, not " +
                                    std::to_string(features_.size()));
    // Running offset within a stage. With 6 features, a pattern of 8 squares in two placements,
    // then one of 10 squares, tables_ gets 6, 6, 6567 and rows_ gets 0, 0, 6561: placements of one
    // pattern share its table.
    std::size_t table = features_.size();
    std::vector<std::vector<std::uint8_t>> placements;
    for (const Pattern& p : patterns) {
        // Ten squares give configurations up to 59048, which fit a 16-bit lane; eleven would reach
        // 177146 and wrap.
        if (p.size < 1 || p.size > MAX_PATTERN_SIZE)
            throw std::invalid_argument("a pattern has 1 to " + std::to_string(MAX_PATTERN_SIZE) +
                                        " squares, not " + std::to_string(p.size));
        for (const auto& squares : p.placements) {
            if (static_cast<int>(squares.size()) != p.size)
                throw std::invalid_argument("a placement reads as many squares as its pattern has");
            Bits seen = 0;
            for (const std::uint8_t sq : squares) {
                // The range is tested first so that square_bit never sees a square past 63. A
                // repeated square could not be represented either: powers_ has a single lane per
                // square and placement, so its second digit would overwrite the first.
                if (sq >= 64 || (seen & square_bit(sq)))
                    throw std::invalid_argument("a placement reads distinct squares 0 to 63");
                seen |= square_bit(sq);
            }
            tables_.push_back(static_cast<std::int32_t>(table));
            rows_.push_back(static_cast<std::int32_t>(table - features_.size()));
            placements.push_back(squares);
        }
        // Grows once per pattern, outside the loop over placements, so even a pattern with no
        // placements takes up its 3^size weights.
        table += static_cast<std::size_t>(power_of_3(p.size));
    }
    // Rounds up to whole chunks: 13 placements take 2 chunks, leaving three lanes unused.
    chunks_ = static_cast<int>((placements.size() + CHUNK_LANES - 1) / CHUNK_LANES);
    // Laid out square by square, chunks_ chunks each. The zeros matter: a placement that does not
    // read a square keeps 0 there, so adding a square's chunks touches only the placements that
    // contain it.
    powers_.assign(static_cast<std::size_t>(64 * chunks_), IndexChunk{});
    for (std::size_t p = 0; p < placements.size(); ++p) {
        // A placement reading squares 0, 1, 2 stores 9, 3 and 1 in its lane under those squares.
        const auto& squares = placements[p];
        // The first square is the most significant digit.
        for (std::size_t i = 0; i < squares.size(); ++i)
            powers_[squares[i] * chunks_ + p / CHUNK_LANES][p % CHUNK_LANES] =
                static_cast<std::uint16_t>(power_of_3(static_cast<int>(squares.size() - 1 - i)));
    }
    stage_size_ = table;
    // The three kernel pointers have no initial value, so this call must stay in the constructor
    // before anything evaluates.
    use_kernel(best_kernel());
    // Compared before the spare 0 is appended, so the spare is not part of the size a caller must
    // supply.
    if (weights_.size() != stage_size_ * static_cast<std::size_t>(stages_))
        throw std::invalid_argument("the layout needs " + std::to_string(stage_size_ * stages_) + " weights, got " +
                                    std::to_string(weights_.size()));
    // A gather (PatternKernel) reads 16 bits past the last weight.
    weights_.push_back(0);
    if (!networks.empty() && networks.size() != static_cast<std::size_t>(stages_))
        throw std::invalid_argument("networks for " + std::to_string(networks.size()) + " stages of " +
                                    std::to_string(stages_));
    // Sized for every stage even when no networks were given, so that network(stage) can index it
    // and find an empty entry.
    networks_.resize(static_cast<std::size_t>(stages_));
    for (std::size_t s = 0; s < networks.size(); ++s)
        if (networks[s]) networks_[s].emplace(std::move(*networks[s]), stage_size_ - features_.size(), features_.size());
    // The widest network sets the room per view, since one line of play can cross stages. With
    // more placements than the limit the width stays 0, which keeps PatternLine from calling
    // change, whose lists hold no more than that many rows.
    if (static_cast<int>(tables_.size()) <= PatternNetwork::MAX_VECTOR_PLACEMENTS)
        for (const auto& n : networks_)
            if (n) sums_width_ = std::max(sums_width_, n->width());
}

namespace {

// The views and moves over `chunks` chunks a square, C of them when C > 0 (the
// accumulators then stay in registers), else `chunks`.
template <int C>
void view_chunks(const IndexChunk* powers, int chunks, Bits own, Bits opp, std::uint16_t* out) {
    const int c = C > 0 ? C : chunks;
    std::array<IndexChunk, (C > 0 ? C : STACK_CHUNKS)> ones{}, twos{};
    // With a fixed C the arrays hold all the chunks and this loop runs once. Otherwise it works in
    // groups: 20 chunks go as 16, then 4, with the sums cleared in between.
    for (int k0 = 0; k0 < c; k0 += static_cast<int>(ones.size())) {
        const int n = std::min(c - k0, static_cast<int>(ones.size()));
        ones.fill(IndexChunk{});
        twos.fill(IndexChunk{});
        for (Bits b = own; b; b &= b - 1) {
            const IndexChunk* p = powers + std::countr_zero(b) * c + k0;
            for (int k = 0; k < n; ++k) ones[k] += p[k];
        }
        for (Bits b = opp; b; b &= b - 1) {
            const IndexChunk* p = powers + std::countr_zero(b) * c + k0;
            for (int k = 0; k < n; ++k) twos[k] += p[k];
        }
        // For a placement of squares 0, 1, 2 with own on 0 and opp on 2, ones is 9 and twos is 1,
        // giving 9 + 1 + 1 = 11, or 102 in base 3. Unused lanes come out 0.
        for (int k = 0; k < n; ++k) store(out + (k0 + k) * CHUNK_LANES, ones[k] + twos[k] + twos[k]);
    }
}

// Each slot holds the view of its side to move, then the other's at `other`. The halves swap as
// they are updated, and to's first half is written before from's first half is read, so from and
// to must not overlap.
template <int C>
void play_chunks(const IndexChunk* powers, int chunks, const std::uint16_t* from, int sq, Bits flips,
                 std::uint16_t* to) {
    const int c = C > 0 ? C : chunks;
    const int other = c * CHUNK_LANES;
    const IndexChunk* at = powers + sq * c;
    std::array<IndexChunk, (C > 0 ? C : STACK_CHUNKS)> turned;
    for (int k0 = 0; k0 < c; k0 += static_cast<int>(turned.size())) {
        const int n = std::min(c - k0, static_cast<int>(turned.size()));
        turned.fill(IndexChunk{});
        for (Bits b = flips; b; b &= b - 1) {
            const IndexChunk* p = powers + std::countr_zero(b) * c + k0;
            for (int k = 0; k < n; ++k) turned[k] += p[k];
        }
        // The mover's view: sq 0 -> 1, the turned discs 2 -> 1; the other
        // side's: sq 0 -> 2, the turned discs 1 -> 2. Then the other side moves.
        for (int k = 0; k < n; ++k) {
            // Take a placement of squares 0, 1, 2 with the mover on 2, the opponent on 1, and a
            // move to 0 turning 1. The opponent's view goes from 012 (5) by 9 + 9 + 3 to 26, or
            // 222; the mover's from 021 (7) by 9 - 3 to 13, or 111.
            const int lane = (k0 + k) * CHUNK_LANES;
            const IndexChunk s = at[k0 + k];
            store(to + lane, load(from + other + lane) + s + s + turned[k]);
            store(to + other + lane, load(from + lane) + s - turned[k]);
        }
    }
}

}  // namespace

// The requirement is checked before any member changes, so if it throws, the earlier choice
// stands. avx2_ and the three pointers must change together: sum and change go by the flag,
// evaluation by the pointers.
void PatternWeights::use_kernel(SearchKernel kernel) {
    require_kernel(kernel);
    avx2_ = kernel == SearchKernel::AVX2;
    switch (kernel) {
        case SearchKernel::AVX2:
            evaluate_ = &PatternKernel::avx2<true>;
            linear_ = &PatternKernel::avx2<false>;
            from_sums_ = &PatternKernel::avx2_sums;
            break;
        case SearchKernel::POPCNT:
            evaluate_ = &PatternKernel::popcnt<true>;
            linear_ = &PatternKernel::popcnt<false>;
            from_sums_ = &PatternKernel::popcnt_sums;
            break;
        case SearchKernel::GENERIC:
            evaluate_ = &PatternKernel::generic<true>;
            linear_ = &PatternKernel::generic<false>;
            from_sums_ = &PatternKernel::generic_sums;
            break;
    }
}

// The stage must have a network, as the optional is dereferenced unchecked; PatternLine asks
// network(stage) first. index is one view, not a slot's pair.
void PatternWeights::sum(int stage, const std::uint16_t* index, std::int16_t* sums) const {
    const PatternNetwork& net = *networks_[static_cast<std::size_t>(stage)];
    const int placements = static_cast<int>(rows_.size());
    if (avx2_) return net.sum_avx2(rows_.data(), index, placements, sums);
    net.sum(rows_.data(), index, placements, sums);
}

// Compares two views of the same player and lists the network rows that leave and those that
// enter, pairwise. Besides a network for the stage, it needs at most MAX_VECTOR_PLACEMENTS
// placements, or the two lists would overflow; a nonzero sums_width() guarantees that.
void PatternWeights::change(int stage, const std::uint16_t* from_index, const std::int16_t* from,
                            const std::uint16_t* to_index, std::int16_t* to) const {
    const PatternNetwork& net = *networks_[static_cast<std::size_t>(stage)];
    std::array<std::int32_t, PatternNetwork::MAX_VECTOR_PLACEMENTS> gone, come;
    int n = 0;
    // A chunk at a time, its changed lanes as bits (lanes beyond the placements never change).
    for (int k = 0; k < chunks_; ++k) {
        const int first = k * CHUNK_LANES;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_index + first));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to_index + first));
        const __m128i same = _mm_cmpeq_epi16(a, b);
        // Packing narrows each equal lane to one 0xFF byte, so movemask yields one bit per lane.
        // If lanes 2 and 5 differ, the low byte is 0xDB, and its complement 0x24 makes the loop
        // visit just those two. The 0xFF drops the duplicate upper half and the inverted high
        // bits.
        for (auto changed = static_cast<unsigned>(~_mm_movemask_epi8(_mm_packs_epi16(same, same))) & 0xFF; changed;
             changed &= changed - 1) {
            const int p = first + std::countr_zero(changed);
            // A placement whose rows start at 6561 and whose configuration goes from 7 to 13 gives
            // up row 6568 and takes row 6574.
            gone[n] = rows_[p] + from_index[p];
            come[n++] = rows_[p] + to_index[p];
        }
    }
    if (avx2_) return net.change_avx2(from, gone.data(), come.data(), n, to);
    net.change(from, gone.data(), come.data(), n, to);
}

// Up to 64 placements, 8 chunks, get a copy with the count known at compile time. The default
// takes larger layouts and also one with no placements, where nothing is written.
void PatternWeights::view(Bits own, Bits opp, std::uint16_t* out) const {
    const IndexChunk* p = powers_.data();
    switch (chunks_) {
        case 1: return view_chunks<1>(p, 1, own, opp, out);
        case 2: return view_chunks<2>(p, 2, own, opp, out);
        case 3: return view_chunks<3>(p, 3, own, opp, out);
        case 4: return view_chunks<4>(p, 4, own, opp, out);
        case 5: return view_chunks<5>(p, 5, own, opp, out);
        case 6: return view_chunks<6>(p, 6, own, opp, out);
        case 7: return view_chunks<7>(p, 7, own, opp, out);
        case 8: return view_chunks<8>(p, 8, own, opp, out);
        default: return view_chunks<0>(p, chunks_, own, opp, out);
    }
}

// Swapping the two sides swaps digits 1 and 2. out needs room for index_size() values, and play
// relies on this order of the halves.
void PatternWeights::indices(Bits own, Bits opp, std::uint16_t* out) const {
    view(own, opp, out);
    view(opp, own, out + index_lanes());
}

// Both from and to are full slots of index_size() values, and the dispatch on chunks_ must agree
// with the layout of powers_, as in view.
void PatternWeights::play(const std::uint16_t* from, int sq, Bits flips, std::uint16_t* to) const {
    const IndexChunk* p = powers_.data();
    switch (chunks_) {
        case 1: return play_chunks<1>(p, 1, from, sq, flips, to);
        case 2: return play_chunks<2>(p, 2, from, sq, flips, to);
        case 3: return play_chunks<3>(p, 3, from, sq, flips, to);
        case 4: return play_chunks<4>(p, 4, from, sq, flips, to);
        case 5: return play_chunks<5>(p, 5, from, sq, flips, to);
        case 6: return play_chunks<6>(p, 6, from, sq, flips, to);
        case 7: return play_chunks<7>(p, 7, from, sq, flips, to);
        case 8: return play_chunks<8>(p, 8, from, sq, flips, to);
        default: return play_chunks<0>(p, chunks_, from, sq, flips, to);
    }
}

// One view is enough, since the kernels read only the side to move's. The buffer covers whole
// chunks because the AVX2 kernel loads all eight index lanes of the last one; up to 128 placements
// fit on the stack without an allocation.
std::int32_t PatternWeights::fresh(Kernel kernel, Bits own, Bits opp) const {
    if (chunks_ > STACK_CHUNKS) {
        std::vector<std::uint16_t> index(static_cast<std::size_t>(index_lanes()));
        view(own, opp, index.data());
        return kernel(*this, own, opp, index.data());
    }
    std::array<std::uint16_t, STACK_CHUNKS * CHUNK_LANES> index;
    view(own, opp, index.data());
    return kernel(*this, own, opp, index.data());
}

std::int32_t PatternWeights::evaluate_units(Bits own, Bits opp) const { return fresh(evaluate_, own, opp); }

std::int32_t PatternWeights::linear_units(Bits own, Bits opp) const { return fresh(linear_, own, opp); }

}  // namespace flipwise::player
