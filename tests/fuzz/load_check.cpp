/*
 * Loads arbitrary bytes through load_bin and compares the outcome with a second, field-by-field
 * parse of the same bytes. Each of the two rounds in check_load resets the global keys and table,
 * saves the keys, loads the bytes, then compares the result with what expected_outcome computes.
 * The keys must be saved before the load, because a file cut short leaves some of them unchanged.
 * An empty string means agreement, otherwise the first difference found is returned.
 */
#include "load_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"
#include "persistence/ai_file.h"

namespace flipwise::fuzz {
namespace {

// Walks from the last byte to the first, so p[0] ends up lowest: bytes 01 02 give 0x0201. n may be
// at most 8.
std::uint64_t le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// Puts the 130 separate key globals in file order: 64 of g_zob_b, 64 of g_zob_w, then the two
// player keys at 128 and 129.
std::uint64_t& key_slot(int i) {
    if (i < 64) return g_zob_b[i];
    if (i < 128) return g_zob_w[i - 64];
    return i == 128 ? g_zob_player_b : g_zob_player_w;
}

struct Entry {
    // Bits rather than a double, so that a NaN equals itself and 0.0 differs from -0.0.
    std::uint64_t value_bits;
    char flag;
    std::int32_t depth;
    MoveList moves;
    bool operator==(const Entry&) const = default;
};

struct Expected {
    bool ok = false;
    LoadProblem::Kind kind = LoadProblem::NONE;
    std::uint32_t record = 0;
    std::uint64_t keys[130];
    std::map<std::uint64_t, Entry> table;
};

constexpr std::uint64_t SENTINEL_KEY = 0x5eed5eed5eed5eedULL;

// The format, read straight from its description, one field at a time.
Expected expected_outcome(const std::uint8_t* d, std::size_t size, const std::uint64_t* old_keys,
                          bool sentinel) {
    Expected e;
    std::memcpy(e.keys, old_keys, sizeof e.keys);
    if (sentinel) e.table[SENTINEL_KEY] = {std::bit_cast<std::uint64_t>(1.5), 'E', 3, {{1, 2}}};
    auto fail = [&](LoadProblem::Kind kind, std::uint32_t record = 0) {
        e.kind = kind;
        e.record = record;
        // Returns a copy of everything read so far, since a refused file still leaves its earlier
        // keys and records in place.
        return e;
    };
    if (size < 6) return fail(LoadProblem::SHORT_HEADER);
    // Checked before the 18-byte minimum, so ten bytes with a wrong start are BAD_MAGIC, not
    // SHORT_HEADER.
    if (std::memcmp(d, "FLIPW", 5) != 0) return fail(LoadProblem::BAD_MAGIC);
    if (size < 18) return fail(LoadProblem::SHORT_HEADER);
    static const std::uint8_t version[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(d + 6, version, 12) != 0) return fail(LoadProblem::OTHER_VERSION);
    std::size_t pos = 18;
    for (int i = 0; i < 130; ++i, pos += 8) {
        if (pos + 8 > size) {
            const std::size_t n = size > pos ? size - pos : 0;
            if (n > 0) {
                // n is 1 to 7 here, so the shift stays below 64. With n = 3 the mask is 0xffffff:
                // the low three bytes come from the file and the upper five keep the old key.
                const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
                e.keys[i] = (e.keys[i] & ~mask) | le(d + pos, n);
            }
            return fail(LoadProblem::SHORT_HEADER);
        }
        e.keys[i] = le(d + pos, 8);
    }
    if (pos + 4 > size) return fail(LoadProblem::SHORT_HEADER);
    const auto count = static_cast<std::uint32_t>(le(d + pos, 4));
    pos += 4;
    for (std::uint32_t k = 0; k < count; ++k) {
        // 25 bytes are the fixed part: key 8, value 8, flag 1, depth 4, move count 4.
        if (pos + 25 > size) return fail(LoadProblem::SHORT_RECORD, k);
        const std::uint64_t key = le(d + pos, 8);
        Entry entry{le(d + pos + 8, 8), static_cast<char>(d[pos + 16]),
                    static_cast<std::int32_t>(le(d + pos + 17, 4)), {}};
        const auto n = static_cast<std::uint32_t>(le(d + pos + 21, 4));
        // Tested before the length of the moves, so a count of 65 in a truncated file is
        // TOO_MANY_MOVES.
        if (n > 64) return fail(LoadProblem::TOO_MANY_MOVES, k);
        pos += 25;
        if (pos + 8 * std::size_t{n} > size) return fail(LoadProblem::SHORT_RECORD, k);
        for (std::uint32_t m = 0; m < n; ++m, pos += 8)
            entry.moves.push_back({static_cast<std::int32_t>(le(d + pos, 4)),
                                   static_cast<std::int32_t>(le(d + pos + 4, 4))});
        // Stored only once its moves are read, so a cut record leaves no entry; a repeated key,
        // the sentinel's included, takes the later record.
        e.table[key] = std::move(entry);
    }
    // Bytes after the last record are ignored.
    e.ok = true;
    return e;
}

}  // namespace

namespace {

// One load from a known state: with the sentinel entry in the table (read on
// one thread), or into an empty table (read on two).
std::string check_load_from(const std::uint8_t* data, std::size_t size, bool sentinel) {
    init_zobrist_from_seed(12345);
    tt.clear();
    if (sentinel) tt.put(SENTINEL_KEY, {1.5, 'E', 3, {{1, 2}}});
    std::uint64_t old_keys[130];
    for (int i = 0; i < 130; ++i) old_keys[i] = key_slot(i);

    // The bytes as a file that lives in memory only.
    const int fd = ::memfd_create("flipwise-fuzz", MFD_CLOEXEC);
    if (fd < 0) return "memfd_create failed";
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return "write failed";
    }
    LoadProblem why;
    // Opening by the /proc path starts a new file offset at 0; fd itself stands at the end after
    // the write.
    const bool ok = load_bin("/proc/self/fd/" + std::to_string(fd), &why,
                             sentinel ? LoadThreads::AUTO : LoadThreads::TWO);
    ::close(fd);

    const Expected want = expected_outcome(data, size, old_keys, sentinel);
    if (ok != want.ok) return ok ? "accepted a file it should refuse" : "refused a good file: " + why.describe();
    if (!ok && why.kind != want.kind) return "wrong reason: " + why.describe();
    if (!ok && (want.kind == LoadProblem::SHORT_RECORD || want.kind == LoadProblem::TOO_MANY_MOVES) &&
        why.record != want.record)
        return "wrong record: " + why.describe();
    for (int i = 0; i < 130; ++i)
        if (key_slot(i) != want.keys[i]) return "key " + std::to_string(i) + " differs";
    if (tt.size() != want.table.size())
        return "table holds " + std::to_string(tt.size()) + " entries, not " + std::to_string(want.table.size());
    std::string problem;
    tt.for_each([&](std::uint64_t key, const TTEntryView& got) {
        const auto it = want.table.find(key);
        const Entry seen{std::bit_cast<std::uint64_t>(got.value), got.flag, got.depth,
                         MoveList(got.moves.begin(), got.moves.end())};
        // The end test must come before the comparison, as a key missing from want.table has no
        // entry to dereference.
        if (problem.empty() && (it == want.table.end() || !(it->second == seen)))
            problem = "entry " + std::to_string(key) + " differs";
    });
    // Every entry must be found again, not only listed.
    for (const auto& [key, entry] : want.table)
        if (problem.empty() && (!tt.probe(key) || tt.moves(key) != entry.moves))
            problem = "entry " + std::to_string(key) + " not found";
    return problem;
}

}  // namespace

std::string check_load(const std::uint8_t* data, std::size_t size) {
    for (const bool sentinel : {true, false}) {
        const std::string problem = check_load_from(data, size, sentinel);
        if (!problem.empty()) return (sentinel ? "into a table: " : "into an empty table: ") + problem;
    }
    return "";
}

}  // namespace flipwise::fuzz
