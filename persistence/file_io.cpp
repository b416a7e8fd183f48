/*
 * Moves bytes between memory and a file descriptor, and manages the names around a save. A save
 * fills a temporary file beside its target through ChunkWriter, then closes and renames it;
 * TempFile unlinks it unless keep() came first. The buffered classes hold a failed call's errno in
 * error_, so callers can ask for it later.
 */
#include "persistence/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace flipwise::io {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// The descriptor is given up even when close fails, so the destructor cannot close a number that
// may since have been reused.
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
        // Only a name already taken is worth another try; other errors return at once with errno
        // intact.
        if (fd >= 0 || errno != EEXIST) return {fd, std::move(name)};
    }
    return {-1, {}};
}

bool sync_to_disk(int fd) {
#ifdef F_FULLFSYNC
    // Not every file system has it; fsync is the next best.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return ::fsync(fd) == 0;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "a//b" is in "a", not "a/"; "/b" in "/".
    const auto end = path.find_last_not_of('/', slash);
    // For "a//b", slash is 2 and end is 0, giving "a".
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

int open_directory_of(const std::string& path) {
    return ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void remove_stale_temps(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // <pid>-<counter>, digits only
        const std::string rest = name.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string::npos ||
            rest.find('-', dash + 1) != std::string::npos)
            continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        // This process may have another save under way, and kill() with 0 would address the whole
        // process group.
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only probes. EPERM means the process exists under another user, so its file
        // stays.
        if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
            ::unlink((dir == "." ? name : dir + name).c_str());
    }
    ::closedir(d);
}

void ChunkReader::fill() {
    // Keep the unread tail at the front, then read as much as fits after it.
    const std::size_t kept = end_ - pos_;
    std::memmove(buf_.get(), buf_.get() + pos_, kept);
    // What pos_ loses before_ gains, so offset() is unchanged.
    before_ += pos_;
    pos_ = 0;
    end_ = kept;
    ssize_t got;
    do got = ::read(fd_, buf_.get() + kept, CHUNK_BYTES - kept);
    while (got < 0 && errno == EINTR);
    // End of file and failure both stop need(); only error_ tells them apart.
    if (got <= 0) {
        done_ = true;
        if (got < 0) error_ = errno;
        return;
    }
    end_ += static_cast<std::size_t>(got);
}

bool ChunkWriter::flush() {
    const unsigned char* p = buf_.get();
    // After a failure the buffer is emptied unwritten, so room() still has space to hand out.
    std::size_t n = error_ ? 0 : used_;
    used_ = 0;
    while (n > 0) {
        const ssize_t put = ::write(fd_, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        // A write may take fewer bytes than asked; the loop continues with the rest.
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return error_ == 0;
}

}  // namespace flipwise::io
