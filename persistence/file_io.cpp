#include "persistence/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace flipwise::io {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileDescriptor::close() { return ::close(std::exchange(fd_, -1)) == 0; }

TempFile::~TempFile() {
    if (!kept_) ::unlink(name_.c_str());
}

std::pair<int, std::string> create_temp_beside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
        // 0666 less the umask, as for any new file.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return {fd, std::move(name)};
    }
    return {-1, {}};
}

void ChunkReader::fill() {
    // Keep the unread tail at the front, then read as much as fits after it.
    const std::size_t kept = end_ - pos_;
    std::memmove(buf_.get(), buf_.get() + pos_, kept);
    pos_ = 0;
    end_ = kept;
    ssize_t got;
    do got = ::read(fd_, buf_.get() + kept, CHUNK_BYTES - kept);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        done_ = true;
        if (got < 0) error_ = errno;
        return;
    }
    end_ += static_cast<std::size_t>(got);
}

bool ChunkWriter::flush() {
    const unsigned char* p = buf_.get();
    std::size_t n = error_ ? 0 : used_;
    used_ = 0;
    while (n > 0) {
        const ssize_t put = ::write(fd_, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return error_ == 0;
}

}  // namespace flipwise::io
