// The AI data file: what a refused file leaves behind, the writer's cap, and
// the keys a seed yields.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"
#include "persistence/ai_file.h"

namespace flipwise {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Keys = std::array<std::uint64_t, 130>;

// Appends the low byte first whatever the host's byte order, so an int32 of 3 becomes 03 00 00 00.
// The bit cast keeps a double's exact bits, and it compiles for types of 4 or 8 bytes only.
template <class T>
void put(Bytes& out, T v) {
    auto u = std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i, u >>= 8) out.push_back(static_cast<unsigned char>(u));
}

// The same seed gives the same keys, so a test can rebuild what it wrote instead of keeping it.
Keys keys_from(std::uint64_t seed) {
    std::mt19937_64 g(seed);
    Keys k;
    for (auto& x : k) x = g();
    return k;
}

// Keys in file order: black squares, white squares, black to move, white to move.
Keys current_keys() {
    Keys k;
    for (int i = 0; i < 64; ++i) k[i] = g_zob_b[i], k[64 + i] = g_zob_w[i];
    k[128] = g_zob_player_b;
    k[129] = g_zob_player_w;
    return k;
}

// The inverse of current_keys: the index layout here must match it, or the comparisons after a
// load would mix up colours.
void install_keys(const Keys& k) {
    for (int i = 0; i < 64; ++i) g_zob_b[i] = k[i], g_zob_w[i] = k[64 + i];
    g_zob_player_b = k[128];
    g_zob_player_w = k[129];
}

struct Record {
    std::uint64_t key;
    double value;
    char flag;
    std::int32_t depth;
    MoveList moves;
};

// The count is passed apart from the records so that a file can declare fewer than it holds. A
// record takes 8 + 8 + 1 + 4 + 4 = 25 bytes and then 8 for each move, and the offsets used in the
// tests rest on that.
Bytes file_bytes(const Keys& keys, const std::vector<Record>& records, std::uint32_t count) {
    Bytes out;
    for (const unsigned char b : FILE_MAGIC) out.push_back(b);
    for (const unsigned char b : FILE_VERSION) out.push_back(b);
    for (const auto k : keys) put(out, k);
    put(out, count);
    for (const Record& r : records) {
        put(out, r.key);
        put(out, r.value);
        out.push_back(static_cast<unsigned char>(r.flag));
        put(out, r.depth);
        put(out, static_cast<std::uint32_t>(r.moves.size()));
        for (const Move m : r.moves) put(out, m.col), put(out, m.row);
    }
    return out;
}

// The table and the Zobrist keys are global. The fixture empties the table before and after each
// test but does not restore the keys, so a test that depends on the old ones installs its own
// first.
class AiFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("flipwise-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        tt.clear();
    }
    void TearDown() override {
        tt.clear();
        fs::remove_all(dir_);
    }
    std::string write(const Bytes& bytes) {
        const std::string path = (dir_ / "ai.bin").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller loads the path. A second call replaces the earlier file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path dir_;
};

// The odd values are deliberate inputs: a negative zero, a negative depth, an empty move list and
// a move off the board. Record 0 has one move and record 1 none, which gives the 25 + 8 and 25 in
// the offsets below.
const std::vector<Record> RECORDS = {
    {101, 1.5, 'E', 3, {{1, 2}}},
    {102, -0.0, 'L', -7, {}},
    {103, 2.0, 'U', 1, {{3, 4}, {5, 6}, {-1, 99}}},
};
constexpr std::size_t RECORD0 = HEADER_BYTES;
constexpr std::size_t RECORD1 = RECORD0 + 25 + 8;
constexpr std::size_t RECORD2 = RECORD1 + 25;

// Zero can mean "no cut" and "no poke" because no case needs an empty file or a change to byte 0.
struct Refusal {
    const char* name;
    std::size_t cut_at;       // file length, or 0 for the whole file
    std::size_t poke_at;      // a byte to change, or 0
    unsigned char poke = 0;
    LoadProblem::Kind kind;
    int keys_from_file;       // leading whole keys replaced
    std::size_t partial_key_bytes;  // leading bytes of the next key replaced
    std::vector<std::uint64_t> stored;  // record keys in the table afterwards
};

TEST_F(AiFile, ARefusedFileLeavesThePartialStateItReached) {
    // Two different seeds make it visible, key by key, whether a value came from the file or was
    // there before.
    const Keys file_keys = keys_from(1);
    const Keys old_keys = keys_from(2);
    const Bytes whole = file_bytes(file_keys, RECORDS, 3);
    // The keys start at byte 18 and end at 18 + 130 * 8 = 1058, where the 4-byte count begins. A
    // cut at 18 + 12 * 8 + 5 thus leaves 12 whole keys and 5 bytes of the next. In a record the
    // move count starts at byte 21, after key, value, flag and depth.
    const std::vector<Refusal> cases = {
        {"bad magic", 0, 2, 'X', LoadProblem::BAD_MAGIC, 0, 0, {}},
        {"other version", 0, 10, 2, LoadProblem::OTHER_VERSION, 0, 0, {}},
        {"magic cut short", 4, 0, 0, LoadProblem::SHORT_HEADER, 0, 0, {}},
        {"version cut short", 17, 0, 0, LoadProblem::SHORT_HEADER, 0, 0, {}},
        {"cut inside a key", 18 + 12 * 8 + 5, 0, 0, LoadProblem::SHORT_HEADER, 12, 5, {}},
        {"cut after the keys", 1058, 0, 0, LoadProblem::SHORT_HEADER, 130, 0, {}},
        {"entry count cut short", 1061, 0, 0, LoadProblem::SHORT_HEADER, 130, 0, {}},
        {"record 0 cut short", RECORD0 + 24, 0, 0, LoadProblem::SHORT_RECORD, 130, 0, {}},
        {"record 2 cut in its moves", RECORD2 + 25 + 20, 0, 0, LoadProblem::SHORT_RECORD, 130, 0,
         {101, 102}},
        {"record 1 with 65 moves", 0, RECORD1 + 21, 65, LoadProblem::TOO_MANY_MOVES, 130, 0, {101}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = whole;
        if (c.cut_at) bytes.resize(c.cut_at);
        if (c.poke_at) bytes[c.poke_at] = c.poke;
        install_keys(old_keys);
        tt.clear();
        tt.put(7, {9.0, 'E', 1, {{0, 0}}});  // an entry the file does not hold

        LoadProblem why;
        EXPECT_FALSE(load_bin(write(bytes), &why));
        EXPECT_EQ(why.kind, c.kind);

        Keys expected = old_keys;
        for (int i = 0; i < c.keys_from_file; ++i) expected[i] = file_keys[i];
        if (c.partial_key_bytes) {
            // The file holds the low byte first, so a key cut after 5 bytes has its low 40 bits
            // replaced and keeps its high 24. The byte count must stay below 8, since a shift by
            // 64 is undefined.
            const std::uint64_t low = (std::uint64_t{1} << (8 * c.partial_key_bytes)) - 1;
            auto& k = expected[c.keys_from_file];
            k = (k & ~low) | (file_keys[c.keys_from_file] & low);
        }
        EXPECT_EQ(current_keys(), expected);
        // The extra 1 is entry 7: a load adds to the table and does not empty it, even when it is
        // refused.
        EXPECT_EQ(tt.size(), 1 + c.stored.size());
        EXPECT_TRUE(tt.probe(7).has_value());
        for (const std::uint64_t key : c.stored) EXPECT_TRUE(tt.probe(key).has_value()) << key;
    }
}

TEST_F(AiFile, ProblemsNameTheRecord) {
    Bytes bytes = file_bytes(keys_from(1), RECORDS, 3);
    // Byte 3 of the count is its highest, so the 0 there becomes 0x80000000. Read as a signed
    // number it would be negative and slip under a plain "more than 64" test.
    bytes[RECORD1 + 21 + 3] = 0x80;  // a move count with its top bit set
    LoadProblem why;
    EXPECT_FALSE(load_bin(write(bytes), &why));
    EXPECT_EQ(why.describe(), "record 1 has 2147483648 moves, more than 64");
    // The cut falls inside record 1's key, ahead of the bad count, so the short record is what
    // gets reported.
    bytes.resize(RECORD1 + 3);
    EXPECT_FALSE(load_bin(write(bytes), &why));
    EXPECT_EQ(why.describe(), "cut short at record 1");
    EXPECT_FALSE(load_bin((dir_ / "missing.bin").string(), &why));
    EXPECT_EQ(why.kind, LoadProblem::CANNOT_OPEN);
    EXPECT_EQ(why.os_errno, ENOENT);
}

// What a load left in the table, in iteration order, with every entry
// looked up again through the index.
struct Snapshot {
    std::vector<std::uint64_t> keys;
    std::vector<Record> entries;
    bool operator==(const Snapshot&) const = default;
};

// Walks the table and then probes for each key found, so an entry that iteration reaches but the
// index has lost fails the calling test.
Snapshot snapshot() {
    Snapshot s;
    tt.for_each([&](std::uint64_t key, const TTEntryView& e) {
        s.keys.push_back(key);
        s.entries.push_back({key, e.value, e.flag, e.depth, MoveList(e.moves.begin(), e.moves.end())});
    });
    for (const Record& r : s.entries) {
        const auto bound = tt.probe(r.key);
        EXPECT_TRUE(bound && bound->depth == r.depth && tt.moves(r.key) == r.moves) << r.key;
    }
    return s;
}

// Values are compared by their bits, which tells -0.0 from 0.0 where a plain == would not.
bool operator==(const Record& a, const Record& b) {
    return a.key == b.key && std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value) &&
           a.flag == b.flag && a.depth == b.depth && a.moves == b.moves;
}

// A large file into an empty table is read on two threads; the table must
// come out exactly as one thread leaves it: repeated keys overwrite in file
// order, and a refused record keeps those before it.
TEST_F(AiFile, TwoThreadsLoadWhatOneThreadLoads) {
    std::mt19937_64 rng(17);
    std::vector<Record> records;
    for (int i = 0; i < 40000; ++i) {
        // Braced initialisers are evaluated left to right, so the draws from rng have a fixed
        // order and the seed fixes the records.
        Record r{rng(), static_cast<double>(static_cast<std::int64_t>(rng() % 201) - 100), "ELU"[i % 3],
                 static_cast<std::int32_t>(rng() % 12), {}};
        // Each seventh record gets 3 to 6 moves and the others 1 or 2, which mixes long and short
        // lists. Columns in each eleventh record may run up to 19, past the board.
        const int n = i % 7 == 0 ? 3 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % 2);
        for (int m = 0; m < n; ++m)
            r.moves.push_back({static_cast<std::int32_t>(rng() % (i % 11 == 0 ? 20 : 8)), static_cast<std::int32_t>(rng() % 8)});
        records.push_back(r);
    }
    // The pairs below are applied in order, so they chain: 300 takes record 7's key and 5001 then
    // takes it from 300. Records 7, 300, 301 and 5001 end up sharing one key.
    std::vector<Record> repeated = records;
    // Keys again: soon after, far after, several times, spilled and inline both ways.
    for (const auto& [at, of] : {std::pair{1, 0}, {300, 7}, {301, 7}, {5000, 14}, {5001, 300},
                                {20000, 1}, {39999, 5000}, {39998, 39990}})
        repeated[at].key = repeated[of].key;
    const Keys keys = keys_from(4);
    struct Case {
        const char* name;
        const std::vector<Record>* records;
        std::size_t cut_at;   // file length, or 0 for the whole file
        int too_many_at;      // a record declaring 65 moves, or -1
    };
    // The repeated records differ in their keys alone, so this length holds for both lists.
    const std::size_t whole = file_bytes(keys, records, 40000).size();
    const std::vector<Case> cases = {
        {"distinct keys", &records, 0, -1},
        {"repeated keys", &repeated, 0, -1},
        {"cut short", &records, whole - 1000, -1},
        {"repeated keys, cut short", &repeated, whole / 2, -1},
        {"65 moves", &repeated, 0, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> rs = *c.records;
        Bytes bytes = file_bytes(keys, rs, 40000);
        if (c.too_many_at >= 0) {
            // Records vary in length, so the offset of the chosen one is found by adding up those
            // before it. Its count is at most 6, so setting the low byte makes it exactly 65.
            std::size_t pos = HEADER_BYTES;
            for (int i = 0; i < c.too_many_at; ++i) pos += 25 + 8 * rs[i].moves.size();
            bytes[pos + 21] = 65;
        }
        if (c.cut_at) bytes.resize(c.cut_at);
        const std::string path = write(bytes);
        Snapshot got[2];
        LoadProblem why[2];
        bool ok[2];
        // The single-threaded load runs first and is the standard for the other. The table is
        // emptied before each, or the second would start from the first one's entries.
        for (const int two : {0, 1}) {
            tt.clear();
            ok[two] = load_bin(path, &why[two], two ? LoadThreads::TWO : LoadThreads::ONE);
            got[two] = snapshot();
        }
        EXPECT_EQ(ok[0], c.cut_at == 0 && c.too_many_at < 0);
        EXPECT_EQ(ok[1], ok[0]);
        EXPECT_EQ(why[1].kind, why[0].kind);
        EXPECT_EQ(why[1].record, why[0].record);
        // Guards against two empty tables passing as equal: even the refused files hold thousands
        // of good records before the fault.
        EXPECT_GT(got[0].keys.size(), 1000u);
        EXPECT_TRUE(got[1] == got[0]);
    }
}

// Each record has three moves and so takes 49 bytes. Declaring 15000 of the 20000 leaves 5000 * 49
// = 245000 bytes over, and the load still succeeds. Multiplying by an odd constant modulo 2^64
// never maps two indices to one key, so the table's size must equal the count.
TEST_F(AiFile, TheBytesPastTheDeclaredRecordsAreCountedOnOneThreadOrTwo) {
    constexpr std::uint32_t written = 20000;
    constexpr std::size_t record_bytes = 25 + 8 * 3;
    std::vector<Record> records;
    for (std::uint64_t i = 1; i <= written; ++i)
        records.push_back({i * 0x9E3779B97F4A7C15ULL, 0.0, 'E', 1, {{1, 2}, {3, 4}, {5, 6}}});
    for (const std::uint32_t count : {written, written - 1, 15000u, 0u}) {
        const std::string path = write(file_bytes(keys_from(5), records, count));
        for (const int two : {0, 1}) {
            SCOPED_TRACE(std::to_string(count) + (two ? " on two threads" : " on one"));
            tt.clear();
            LoadProblem why;
            ASSERT_TRUE(load_bin(path, &why, two ? LoadThreads::TWO : LoadThreads::ONE));
            EXPECT_EQ(why.trailing, (written - count) * record_bytes);
            EXPECT_EQ(tt.size(), count);
        }
    }
}

TEST_F(AiFile, WriterCapsMoveListsAt64) {
    install_keys(keys_from(3));
    MoveList many;
    // All 70 moves differ, so the check below shows that the first 64 were kept, in order.
    for (int i = 0; i < 70; ++i) many.push_back({i, -i});
    tt.put(5, {1.0, 'E', 2, many});
    const std::string path = (dir_ / "cap.bin").string();
    ASSERT_EQ(save_bin(path).kind, SaveResult::SAVED);
    EXPECT_EQ(fs::file_size(path), HEADER_BYTES + 25 + 8 * 64);
    tt.clear();
    ASSERT_TRUE(load_bin(path));
    tt.for_each([&](std::uint64_t key, const TTEntryView& e) {
        EXPECT_EQ(key, 5u);
        EXPECT_EQ(MoveList(e.moves.begin(), e.moves.end()), MoveList(many.begin(), many.begin() + 64));
    });
}

// The first save fails because the parent directory does not exist, the second because the target
// is itself a directory.
TEST_F(AiFile, FailedSavesLeaveNothingBehind) {
    tt.put(5, {1.0, 'E', 2, {}});
    const SaveResult missing_dir = save_bin((dir_ / "no" / "such.bin").string());
    EXPECT_EQ(missing_dir.kind, SaveResult::OS_ERROR);
    EXPECT_EQ(missing_dir.os_errno, ENOENT);
    fs::create_directory(dir_ / "sub");
    const SaveResult into_dir = save_bin((dir_ / "sub").string());
    EXPECT_EQ(into_dir.os_errno, EISDIR);
    // The single entry allowed is "sub"; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

// The order of the draws is part of the contract: black and white for square 0, then square 1, up
// to 63, then the two player keys. Any other order gives different keys for the same seed.
TEST(Zobrist, KeysForASeedAreTheMersenneTwisterOutputsInterleaved) {
    for (const std::uint32_t seed : {0u, 5489u, 0xffffffffu}) {
        init_zobrist_from_seed(seed);
        std::mt19937_64 reference(seed);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(g_zob_b[i], reference()) << i;
            EXPECT_EQ(g_zob_w[i], reference()) << i;
        }
        EXPECT_EQ(g_zob_player_b, reference());
        EXPECT_EQ(g_zob_player_w, reference());
    }
    // The published first output of MT19937-64 under its default seed.
    init_zobrist_from_seed(5489);
    // A literal value checks the generator itself, which the loop above cannot do if both sides
    // draw from the same library.
    EXPECT_EQ(g_zob_b[0], 14514284786278117030ULL);
}

TEST(Zobrist, FreshKeysDifferFromCallToCall) {
    init_zobrist_random();
    // The xor mixes a square key with a player key; two random draws would agree by chance about
    // once in 2^64.
    const std::uint64_t first = g_zob_b[0] ^ g_zob_player_w;
    init_zobrist_random();
    EXPECT_NE(g_zob_b[0] ^ g_zob_player_w, first);
}

}  // namespace
}  // namespace flipwise
