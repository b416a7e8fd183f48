/*
 * Obtains zeroed private pages from the system, unmaps them on destruction, and can fault a range
 * in ahead of use.
 */
#include "engine/core/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace flipwise {

PageBuffer::PageBuffer(std::size_t bytes, bool huge_pages) : bytes_(bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, not null; a zero-byte request also ends here.
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = p;
    if (huge_pages) ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint; fine if refused
}

PageBuffer::~PageBuffer() {
    if (data_) ::munmap(data_, bytes_);
}

void prefault(const void* begin, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start: with 4096-byte pages, begin 0x1234 and 0x100 bytes give
    // first 0x1000, length 0x334.
    const auto first = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(begin) + bytes;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

}  // namespace flipwise
