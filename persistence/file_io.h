// Plain POSIX file handling for the AI data file: descriptors that close
// themselves, a temporary file that removes itself unless kept, and large
// buffered sequential reads and writes (one system call per megabyte, not
// per field).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace flipwise::io {

inline constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

// Little-endian fields of n <= 8 bytes, whatever the host's byte order.
inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, n);
    } else {
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    }
    return v;
}
inline void store_le(unsigned char* p, std::uint64_t v, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, n);
    } else {
        for (std::size_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    // Close now and report the outcome; errno is set on failure.
    bool close();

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
    ~TempFile();
    const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

private:
    std::string name_;
    bool kept_ = false;
};

// Create a new, empty file beside `path` (same directory, so that renaming it
// over `path` stays within one file system). Returns the open descriptor and
// the name, or -1 with errno set.
std::pair<int, std::string> create_temp_beside(const std::string& path);

// Wait until everything written to `fd` (data and the file's own details,
// such as its size and mode) is on the disk; false with errno set. On macOS,
// where fsync only hands the data to the drive, its F_FULLFSYNC, which also
// empties the drive's cache.
bool sync_to_disk(int fd);

// The directory that holds `path`: the path without its last name, "." for a
// bare name, "/" for a name at the root.
std::string directory_of(const std::string& path);

// That directory, opened so that it can be synced: a rename in it is only on
// the disk once the directory is. -1 with errno set on failure.
int open_directory_of(const std::string& path);

// Remove what saves of `path` killed half-way left behind: temporary files
// beside it named by create_temp_beside() for processes no longer running.
void remove_stale_temps(const std::string& path);

// Reads a file front to back through one large buffer.
class ChunkReader {
public:
    explicit ChunkReader(int fd)
        : fd_(fd), buf_(std::make_unique_for_overwrite<unsigned char[]>(CHUNK_BYTES)) {}

    // Make `n` bytes (at most CHUNK_BYTES) available at data(); false when the
    // file ends (or a read fails, see error()) first, and then available()
    // tells how many there are.
    bool need(std::size_t n) {
        while (end_ - pos_ < n) {
            if (done_) return false;
            fill();
        }
        return true;
    }
    const unsigned char* data() const { return buf_.get() + pos_; }
    std::size_t available() const { return end_ - pos_; }
    void skip(std::size_t n) { pos_ += n; }
    int error() const { return error_; }  // errno of a failed read, or 0
    // Bytes read and passed over so far: where the next field starts.
    std::uint64_t offset() const { return before_ + pos_; }

private:
    void fill();

    int fd_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t before_ = 0;  // bytes of the file dropped from the front of the buffer
    bool done_ = false;
    int error_ = 0;
};

// Writes a file front to back through one large buffer; the first failed
// write is remembered and everything after it is dropped.
class ChunkWriter {
public:
    explicit ChunkWriter(int fd)
        : fd_(fd), buf_(std::make_unique_for_overwrite<unsigned char[]>(CHUNK_BYTES)) {}

    // Room for `n` bytes (at most CHUNK_BYTES), to be filled at once.
    unsigned char* room(std::size_t n) {
        if (CHUNK_BYTES - used_ < n) flush();
        unsigned char* p = buf_.get() + used_;
        used_ += n;
        return p;
    }
    // Write out what is buffered; false once any write has failed.
    bool flush();
    int error() const { return error_; }  // errno of the failed write, or 0

private:
    int fd_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace flipwise::io
