#include "persistence/ai_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"
#include "persistence/file_io.h"

namespace flipwise {
namespace {

using io::load_le;
using io::store_le;

constexpr std::size_t RECORD_HEAD = 25;  // key, value, flag, depth, move count
constexpr std::size_t MOVE_BYTES = 8;

// Keys in file order: g_zob_b[0..63], g_zob_w[0..63], black to move, white to move.
std::uint64_t& key_slot(int i) {
    if (i < 64) return g_zob_b[i];
    if (i < 128) return g_zob_w[i - 64];
    return i == 128 ? g_zob_player_b : g_zob_player_w;
}

bool fail(LoadProblem* why, LoadProblem problem) {
    if (why) *why = problem;
    return false;
}

LoadProblem short_read(const io::ChunkReader& in, LoadProblem::Kind kind, std::uint32_t record = 0) {
    if (in.error()) return {LoadProblem::READ_ERROR, in.error(), record, 0};
    return {kind, 0, record, 0};
}

// Keys go straight into the live globals as they are read; a key cut short
// keeps its leading (low-order) bytes from the file.
bool read_keys(io::ChunkReader& in) {
    for (int i = 0; i < 130; ++i) {
        if (!in.need(8)) {
            const std::size_t n = in.available();
            if (n > 0) {
                const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
                key_slot(i) = (key_slot(i) & ~mask) | load_le(in.data(), n);
            }
            return false;
        }
        key_slot(i) = load_le(in.data(), 8);
        in.skip(8);
    }
    return true;
}

struct Record {
    std::uint64_t key;
    double value;
    char flag;
    std::int32_t depth;
    std::uint32_t n;
    Move moves[MAX_RECORD_MOVES];
};

// Records are stored a few behind the one being read, and each record's
// index slot is fetched from memory as it is read, so that by the time it is
// stored the slot is in cache: one miss in flight per record in the window
// instead of one miss after another. Storing stays in file order, and a bad
// record is reported after every record before it is stored.
constexpr std::uint32_t WINDOW = 16;

class RecordWindow {
public:
    // Loads store every record; merges keep the deeper entry and count the
    // records taken.
    explicit RecordWindow(bool merge = false) : records_(std::make_unique<Record[]>(WINDOW)), merge_(merge) {}
    std::size_t taken() const { return taken_; }
    Record& next() { return records_[read_ % WINDOW]; }
    // `next()` is filled: fetch its slot, and store the oldest once the window is full.
    void push() {
        tt.prefetch(records_[read_ % WINDOW].key);
        if (++read_ - stored_ == WINDOW) store_oldest();
    }
    void flush() {
        while (stored_ < read_) store_oldest();
    }

private:
    void store_oldest() {
        const Record& r = records_[stored_++ % WINDOW];
        if (merge_) taken_ += tt.put_if_deeper(r.key, r.value, r.flag, r.depth, {r.moves, r.n});
        else tt.put(r.key, r.value, r.flag, r.depth, {r.moves, r.n});
    }
    std::unique_ptr<Record[]> records_;
    bool merge_;
    std::size_t taken_ = 0;
    std::uint32_t read_ = 0;
    std::uint32_t stored_ = 0;
};

// Reads record `k` into `r`; a problem when the file ends early or the record is refused.
std::optional<LoadProblem> read_record(io::ChunkReader& in, std::uint32_t k, Record& r) {
    if (!in.need(RECORD_HEAD)) return short_read(in, LoadProblem::SHORT_RECORD, k);
    const unsigned char* p = in.data();
    r.key = load_le(p, 8);
    r.value = std::bit_cast<double>(load_le(p + 8, 8));
    r.flag = static_cast<char>(p[16]);
    r.depth = static_cast<std::int32_t>(load_le(p + 17, 4));
    r.n = static_cast<std::uint32_t>(load_le(p + 21, 4));
    if (r.n > MAX_RECORD_MOVES) return LoadProblem{LoadProblem::TOO_MANY_MOVES, 0, k, r.n};
    in.skip(RECORD_HEAD);
    if (!in.need(MOVE_BYTES * r.n)) return short_read(in, LoadProblem::SHORT_RECORD, k);
    p = in.data();
    for (std::uint32_t i = 0; i < r.n; ++i, p += MOVE_BYTES)
        r.moves[i] = {static_cast<std::int32_t>(load_le(p, 4)), static_cast<std::int32_t>(load_le(p + 4, 4))};
    in.skip(MOVE_BYTES * r.n);
    return std::nullopt;
}

// Loading into an empty table on two threads. A helper thread reads and
// parses the records and appends them; this thread indexes what has been
// appended as it comes, which is mostly waiting for memory, so the two halves
// take about as long and overlap. The helper publishes its progress in
// batches through one atomic counter (release, and acquire here), so the
// index only ever reads records that are complete. A repeated key in the
// file cannot be indexed in passing; the indexing stops there and the rest
// is settled in file order once the helper is done.
constexpr std::uint32_t BATCH = 256;             // records per published step
constexpr std::uint32_t TWO_THREADS_FROM = 8192;  // fewer records are not worth a thread
constexpr std::size_t PREFAULT_AHEAD = 16384;     // records mapped ahead of the helper
constexpr std::size_t PREFAULT_STEP = 4096;
constexpr std::uint64_t READER_DONE = std::uint64_t{1} << 63;

bool second_processor() {
    cpu_set_t cpus;
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
}

// Wait until `progress` moves on from `seen`: spin a little, since the next
// batch is usually microseconds away, then sleep.
std::uint64_t wait_for_progress(const std::atomic<std::uint64_t>& progress, std::uint64_t seen) {
    for (int spin = 0; spin < 4096; ++spin) {
        const std::uint64_t now = progress.load(std::memory_order_acquire);
        if (now != seen) return now;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    progress.wait(seen, std::memory_order_acquire);
    return progress.load(std::memory_order_acquire);
}

// Store records [0, limit) with the helper thread: the number stored, and in
// `problem` why the helper stopped short. No helper thread to be had: 0.
std::uint32_t load_records_on_two_threads(io::ChunkReader& in, std::uint32_t limit,
                                          std::optional<LoadProblem>& problem) {
    std::atomic<std::uint64_t> progress{0};  // records appended, | READER_DONE at the end
    std::exception_ptr failure;
    std::jthread reader;
    try {
        reader = std::jthread([&](std::stop_token stop) {
            // The exception state of a new thread is set up on its first use,
            // and when that finds no memory the C library aborts the process:
            // so it is set up now, before a record can run out of memory.
            [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
            Record r;
            std::uint32_t k = 0;
            try {
                for (; k < limit && !stop.stop_requested(); ++k) {
                    if ((problem = read_record(in, k, r))) break;
                    tt.append(r.key, r.value, r.flag, r.depth, {r.moves, r.n});
                    if ((k + 1) % BATCH == 0) {
                        progress.store(k + 1, std::memory_order_release);
                        progress.notify_one();
                    }
                }
            } catch (...) {
                failure = std::current_exception();
            }
            progress.store(k | READER_DONE, std::memory_order_release);
            progress.notify_one();
        });
    } catch (const std::system_error&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }

    std::size_t indexed = 0;
    std::size_t prefaulted = 0;
    std::optional<std::size_t> repeated;  // the first entry whose key came before
    std::uint64_t now = progress.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t appended = now & ~READER_DONE;
        if (appended > indexed && !repeated) {
            const std::size_t stop = tt.index_appended(indexed, appended);
            if (stop != appended) repeated = stop;
        }
        indexed = appended;
        if (now & READER_DONE) break;
        // Rather than wait idle, map the pages the helper will write next:
        // page faults are a good part of its work.
        if (prefaulted < std::min<std::size_t>(appended + PREFAULT_AHEAD, limit)) {
            prefaulted = std::max(prefaulted, appended);
            const std::size_t step = std::min<std::size_t>(PREFAULT_STEP, limit - prefaulted);
            tt.prefault_records(prefaulted, step);
            prefaulted += step;
            now = progress.load(std::memory_order_acquire);
            continue;
        }
        now = wait_for_progress(progress, now);
    }
    reader.join();
    if (repeated) tt.settle_appended(*repeated);
    if (failure) std::rethrow_exception(failure);
    return static_cast<std::uint32_t>(indexed);
}

void put_record(io::ChunkWriter& out, std::uint64_t key, const TTEntryView& e) {
    const std::size_t n = std::min<std::size_t>(e.moves.size(), MAX_RECORD_MOVES);
    unsigned char* p = out.room(RECORD_HEAD + MOVE_BYTES * n);
    store_le(p, key, 8);
    store_le(p + 8, std::bit_cast<std::uint64_t>(e.value), 8);
    p[16] = static_cast<unsigned char>(e.flag);
    store_le(p + 17, static_cast<std::uint32_t>(e.depth), 4);
    store_le(p + 21, n, 4);
    p += RECORD_HEAD;
    for (std::size_t i = 0; i < n; ++i, p += MOVE_BYTES) {
        store_le(p, static_cast<std::uint32_t>(e.moves[i].col), 4);
        store_le(p + 4, static_cast<std::uint32_t>(e.moves[i].row), 4);
    }
}

}  // namespace

std::string LoadProblem::describe() const {
    switch (kind) {
        case NONE: return "loaded";
        case CANNOT_OPEN: return std::string("cannot be opened: ") + std::strerror(os_errno);
        case READ_ERROR: return std::string("cannot be read: ") + std::strerror(os_errno);
        case BAD_MAGIC: return "bad magic: not an AI data file";
        case OTHER_VERSION: return "other version: only format version 0.1.0 is read";
        case SHORT_HEADER: return "cut short in the header";
        case SHORT_RECORD: return "cut short at record " + std::to_string(record);
        case TOO_MANY_MOVES:
            return "record " + std::to_string(record) + " has " + std::to_string(moves) +
                   " moves, more than 64";
        case OTHER_KEYS:
            return "its Zobrist keys differ from the table's, so its entries belong to other "
                   "positions";
    }
    return "unknown";
}

bool load_bin(const std::string& path, LoadProblem* why, LoadThreads threads) {
    io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(why, {LoadProblem::CANNOT_OPEN, errno});
    io::ChunkReader in(file.get());

    if (!in.need(6)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    if (std::memcmp(in.data(), FILE_MAGIC, 5) != 0) return fail(why, {LoadProblem::BAD_MAGIC});
    in.skip(6);  // the sixth byte is not compared
    if (!in.need(12)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    if (std::memcmp(in.data(), FILE_VERSION, 12) != 0) return fail(why, {LoadProblem::OTHER_VERSION});
    in.skip(12);

    if (!read_keys(in)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    if (!in.need(4)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    const auto entries = static_cast<std::uint32_t>(load_le(in.data(), 4));
    in.skip(4);

    // Size the table once for what the file can hold, not for what its count
    // claims: a corrupt count must not reserve memory for nothing.
    struct stat st;
    const bool sized = ::fstat(file.get(), &st) == 0;
    if (sized && st.st_size > static_cast<off_t>(HEADER_BYTES))
        tt.reserve(std::min<std::uint64_t>(entries, (st.st_size - HEADER_BYTES) / RECORD_HEAD));

    // Two threads fill an empty table as far as the reserved room goes (a file
    // may grow while it is read); whatever is left is read on this thread.
    std::uint32_t k = 0;
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(entries, tt.room()));
    const bool two = tt.size() == 0 && room > 0 && threads != LoadThreads::ONE &&
                     (threads == LoadThreads::TWO || (room >= TWO_THREADS_FROM && second_processor()));
    if (two) {
        std::optional<LoadProblem> problem;
        k = load_records_on_two_threads(in, room, problem);
        if (problem) return fail(why, *problem);
    }

    RecordWindow window;
    for (; k < entries; ++k) {
        if (const auto problem = read_record(in, k, window.next())) {
            window.flush();
            return fail(why, *problem);
        }
        window.push();
    }
    window.flush();
    // Whatever follows the last record is not read, only measured.
    if (why && sized && static_cast<std::uint64_t>(st.st_size) > in.offset())
        why->trailing = static_cast<std::uint64_t>(st.st_size) - in.offset();
    return true;
}

namespace {

// A merge's header checks: those of a load, and whether the keys are the
// table's (read, not stored). The entry count, or the problem.
std::optional<LoadProblem> merge_header(io::ChunkReader& in, std::uint32_t& entries,
                                        bool& same_keys) {
    if (!in.need(6)) return short_read(in, LoadProblem::SHORT_HEADER);
    if (std::memcmp(in.data(), FILE_MAGIC, 5) != 0) return LoadProblem{LoadProblem::BAD_MAGIC};
    in.skip(6);
    if (!in.need(12)) return short_read(in, LoadProblem::SHORT_HEADER);
    if (std::memcmp(in.data(), FILE_VERSION, 12) != 0) return LoadProblem{LoadProblem::OTHER_VERSION};
    in.skip(12);
    same_keys = true;
    for (int i = 0; i < 130; ++i) {
        if (!in.need(8)) return short_read(in, LoadProblem::SHORT_HEADER);
        same_keys = same_keys && load_le(in.data(), 8) == key_slot(i);
        in.skip(8);
    }
    if (!in.need(4)) return short_read(in, LoadProblem::SHORT_HEADER);
    entries = static_cast<std::uint32_t>(load_le(in.data(), 4));
    in.skip(4);
    return std::nullopt;
}

}  // namespace

bool merge_bin(const std::string& path, std::size_t& taken, LoadProblem* why) {
    taken = 0;
    io::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(why, {LoadProblem::CANNOT_OPEN, errno});

    // First pass: check everything; the table is not touched.
    std::uint32_t entries = 0;
    {
        io::ChunkReader in(file.get());
        bool same_keys = true;
        if (const auto problem = merge_header(in, entries, same_keys)) return fail(why, *problem);
        auto r = std::make_unique<Record>();
        for (std::uint32_t k = 0; k < entries; ++k)
            if (const auto problem = read_record(in, k, *r)) return fail(why, *problem);
        // A damaged file is reported as damaged, whatever its keys.
        if (!same_keys) return fail(why, {LoadProblem::OTHER_KEYS});
    }
    // Second pass, on the same open file (a save replaces the name, never
    // the contents): only now does the table change.
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return fail(why, {LoadProblem::READ_ERROR, errno});
    io::ChunkReader in(file.get());
    if (!in.need(HEADER_BYTES)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    in.skip(HEADER_BYTES);
    RecordWindow window(true);
    for (std::uint32_t k = 0; k < entries; ++k) {
        if (const auto problem = read_record(in, k, window.next())) {
            window.flush();
            taken = window.taken();
            return fail(why, *problem);
        }
        window.push();
    }
    window.flush();
    taken = window.taken();
    return true;
}

SaveResult save_bin(const std::string& path, Durability durability, Entries entries) {
    const bool all = entries == Entries::ALL;
    const auto keep = [&](std::size_t i) { return all || tt.changed_since_mark(i); };
    std::size_t count = tt.size();
    if (!all)
        for (std::size_t i = 0; i < tt.size(); ++i) count -= !tt.changed_since_mark(i);
    if (count > std::numeric_limits<std::uint32_t>::max()) return {SaveResult::TOO_MANY_ENTRIES};
    const bool sync = durability == Durability::SYNCED;

    // Through a symbolic link, replace the file it points to, not the link.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // Refuse a directory before writing anything beside it, and never put a
    // file in the place of a device, a FIFO or a socket (/dev/null, say).
    if (exists && S_ISDIR(st.st_mode)) return {SaveResult::OS_ERROR, EISDIR};
    if (exists && !S_ISREG(st.st_mode)) return {SaveResult::NOT_REGULAR};
    const auto failed = [](int err) { return SaveResult{SaveResult::OS_ERROR, err}; };

    // The directory is opened first: a directory that cannot be synced must
    // stop the save while the old file is still there.
    io::FileDescriptor dir(sync ? io::open_directory_of(target) : -1);
    if (sync && dir.get() < 0) return failed(errno);

    auto [fd, temp_name] = io::create_temp_beside(target);
    if (fd < 0) return failed(errno);
    io::FileDescriptor file(fd);
    io::TempFile temp(std::move(temp_name));
    // A replaced file keeps its permissions.
    if (exists && ::fchmod(file.get(), st.st_mode & 07777) != 0) return failed(errno);

    io::ChunkWriter out(file.get());
    unsigned char* p = out.room(HEADER_BYTES);
    p = std::copy(std::begin(FILE_MAGIC), std::end(FILE_MAGIC), p);
    p = std::copy(std::begin(FILE_VERSION), std::end(FILE_VERSION), p);
    for (int i = 0; i < 130; ++i, p += 8) store_le(p, key_slot(i), 8);
    store_le(p, count, 4);
    tt.for_each_where(keep, [&](std::uint64_t key, const TTEntryView& e) { put_record(out, key, e); });
    if (!out.flush()) return failed(out.error());
    // The data on the disk before the name points at it: otherwise a power
    // cut can leave the name on an empty or short file.
    if (sync && !io::sync_to_disk(file.get())) return failed(errno);
    if (!file.close()) return failed(errno);
    if (::rename(temp.name().c_str(), target.c_str()) != 0) return failed(errno);
    temp.keep();
    const bool rename_synced = !sync || io::sync_to_disk(dir.get());
    const int sync_errno = errno;
    io::remove_stale_temps(target);
    if (!rename_synced) return failed(sync_errno);
    return {SaveResult::SAVED};
}

}  // namespace flipwise
