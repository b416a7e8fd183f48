// Zeroed memory straight from the operating system, returned to it on release.
//
// The table's big arrays live here rather than on the heap: pages cost
// nothing until first written, and a freed array goes back to the system
// at once instead of lingering in the allocator after the table has grown.
#pragma once

#include <cstddef>
#include <utility>

namespace flipwise {

class PageBuffer {
public:
    PageBuffer() = default;
    // Throws std::bad_alloc. Huge pages suit arrays that are touched all
    // over at once (fewer faults and TLB misses), not ones filled gradually.
    explicit PageBuffer(std::size_t bytes, bool huge_pages = false);
    PageBuffer(PageBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        PageBuffer(std::move(other)).swap(*this);
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    void swap(PageBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
    }
    void* data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Map the pages under [begin, begin + bytes) now, so that writing there later
// does not stop for page faults. Writes nothing; a hint that may do nothing
// (a kernel older than 5.14).
void prefault(const void* begin, std::size_t bytes);

}  // namespace flipwise
