#include "persistence/ai_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/tt.h"
#include "engine/zobrist.h"

namespace flipwise {
namespace {

constexpr std::size_t IO_CHUNK = 1 << 20;

// --- little-endian fields --------------------------------------------------

template <class T>
void put_le(std::vector<unsigned char>& out, T value) {
    auto u = std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, u >>= 8) out.push_back(static_cast<unsigned char>(u));
}

std::uint64_t get_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// --- files -------------------------------------------------------------------

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Close now and report the outcome; errno is set on failure.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// A file being written: removed unless kept, on every way out (errors and
// exceptions alike), so a failed save leaves nothing behind.
class TempFile {
public:
    explicit TempFile(std::string name) : name_(std::move(name)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept_) ::unlink(name_.c_str());
    }
    const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

private:
    std::string name_;
    bool kept_ = false;
};

// Reads a file front to back through one large buffer.
class ChunkReader {
public:
    explicit ChunkReader(int fd) : fd_(fd) { buf_.reserve(IO_CHUNK); }

    // Make `n` bytes available at data(); false when the file ends first, in
    // which case available() tells how many there are. Throws on read errors.
    bool need(std::size_t n) {
        while (buf_.size() - pos_ < n) {
            if (eof_) return false;
            fill();
        }
        return true;
    }
    const unsigned char* data() const { return buf_.data() + pos_; }
    std::size_t available() const { return buf_.size() - pos_; }
    void skip(std::size_t n) { pos_ += n; }
    int error() const { return error_; }

private:
    void fill() {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
        const std::size_t old = buf_.size();
        buf_.resize(std::max(old + IO_CHUNK, IO_CHUNK));
        ssize_t got;
        do got = ::read(fd_, buf_.data() + old, buf_.size() - old);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            eof_ = true;
            if (got < 0) error_ = errno;
            got = 0;
        }
        buf_.resize(old + static_cast<std::size_t>(got));
    }

    int fd_;
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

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

bool read_keys(ChunkReader& in) {
    for (int i = 0; i < 130; ++i) {
        if (!in.need(8)) {
            // A key cut short keeps its leading (low-order) bytes from the file.
            const std::size_t n = in.available();
            if (n > 0) {
                const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
                key_slot(i) = (key_slot(i) & ~mask) | get_le(in.data(), n);
            }
            return false;
        }
        key_slot(i) = get_le(in.data(), 8);
        in.skip(8);
    }
    return true;
}

LoadProblem short_read(const ChunkReader& in, LoadProblem::Kind kind, std::uint32_t record = 0) {
    if (in.error()) return {LoadProblem::READ_ERROR, in.error(), record, 0};
    return {kind, 0, record, 0};
}

// --- writing -------------------------------------------------------------------

// Write all of `bytes` to fd; false with errno set on failure.
bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Create a fresh file beside `path` (same directory, so the rename that
// replaces `path` stays within one file system).
std::pair<int, std::string> create_temp_beside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return {fd, std::move(name)};
    }
    return {-1, {}};
}

void write_header(std::vector<unsigned char>& out, std::uint32_t entries) {
    out.insert(out.end(), std::begin(FILE_MAGIC), std::end(FILE_MAGIC));
    out.insert(out.end(), std::begin(FILE_VERSION), std::end(FILE_VERSION));
    for (int i = 0; i < 130; ++i) put_le(out, key_slot(i));
    put_le(out, entries);
}

void write_record(std::vector<unsigned char>& out, std::uint64_t key, const TTEntry& e) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::size_t>(e.moves.size(), MAX_RECORD_MOVES));
    put_le(out, key);
    put_le(out, e.value);
    out.push_back(static_cast<unsigned char>(e.flag));
    put_le(out, e.depth);
    put_le(out, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        put_le(out, e.moves[i].col);
        put_le(out, e.moves[i].row);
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
    }
    return "unknown";
}

bool load_bin(const std::string& path, LoadProblem* why) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(why, {LoadProblem::CANNOT_OPEN, errno});
    ChunkReader in(file.get());

    if (!in.need(6)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    if (std::memcmp(in.data(), FILE_MAGIC, 5) != 0) return fail(why, {LoadProblem::BAD_MAGIC});
    in.skip(6);  // the sixth byte is not compared
    if (!in.need(12)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    if (std::memcmp(in.data(), FILE_VERSION, 12) != 0) return fail(why, {LoadProblem::OTHER_VERSION});
    in.skip(12);

    if (!read_keys(in)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    if (!in.need(4)) return fail(why, short_read(in, LoadProblem::SHORT_HEADER));
    const auto entries = static_cast<std::uint32_t>(get_le(in.data(), 4));
    in.skip(4);

    for (std::uint32_t k = 0; k < entries; ++k) {
        if (!in.need(25)) return fail(why, short_read(in, LoadProblem::SHORT_RECORD, k));
        const unsigned char* r = in.data();
        const std::uint64_t key = get_le(r, 8);
        const double value = std::bit_cast<double>(get_le(r + 8, 8));
        const char flag = static_cast<char>(r[16]);
        const auto depth = static_cast<std::int32_t>(get_le(r + 17, 4));
        const auto n = static_cast<std::uint32_t>(get_le(r + 21, 4));
        if (n > MAX_RECORD_MOVES) return fail(why, {LoadProblem::TOO_MANY_MOVES, 0, k, n});
        in.skip(25);
        if (!in.need(8 * std::size_t{n})) return fail(why, short_read(in, LoadProblem::SHORT_RECORD, k));
        Move moves[MAX_RECORD_MOVES];
        for (std::uint32_t i = 0; i < n; ++i) {
            const unsigned char* m = in.data() + 8 * i;
            moves[i] = {static_cast<std::int32_t>(get_le(m, 4)), static_cast<std::int32_t>(get_le(m + 4, 4))};
        }
        in.skip(8 * std::size_t{n});
        tt.put(key, value, flag, depth, {moves, n});
    }
    return true;  // whatever follows the last record is not read
}

SaveResult save_bin(const std::string& path) {
    if (tt.size() > std::numeric_limits<std::uint32_t>::max()) return {SaveResult::TOO_MANY_ENTRIES};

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
    // Refuse a directory before writing anything beside it.
    if (exists && S_ISDIR(st.st_mode)) return {SaveResult::OS_ERROR, EISDIR};

    auto [fd, temp_name] = create_temp_beside(target);
    if (fd < 0) return {SaveResult::OS_ERROR, errno};
    FileDescriptor file(fd);
    TempFile temp(std::move(temp_name));
    const auto failed = [] { return SaveResult{SaveResult::OS_ERROR, errno}; };
    // A replaced file keeps its permissions.
    if (exists && ::fchmod(file.get(), st.st_mode & 07777) != 0) return failed();

    std::vector<unsigned char> buf;
    buf.reserve(IO_CHUNK + 1024);
    write_header(buf, static_cast<std::uint32_t>(tt.size()));
    int write_error = 0;
    tt.for_each([&](std::uint64_t key, const TTEntry& e) {
        if (write_error) return;
        write_record(buf, key, e);
        if (buf.size() >= IO_CHUNK) {
            if (!write_all(file.get(), buf.data(), buf.size())) write_error = errno;
            buf.clear();
        }
    });
    if (!write_error && !write_all(file.get(), buf.data(), buf.size())) write_error = errno;
    if (write_error) return {SaveResult::OS_ERROR, write_error};
    if (!file.close()) return failed();
    if (::rename(temp.name().c_str(), target.c_str()) != 0) return failed();
    temp.keep();
    return {SaveResult::SAVED};
}

}  // namespace flipwise
