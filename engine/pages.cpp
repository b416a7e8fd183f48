/*
 * Maps private, zero-filled memory straight from the kernel and gives it back on destruction; a
 * refused mapping throws std::bad_alloc before data_ is set.
 */
#include "engine/pages.h"

#include <sys/mman.h>

#include <new>

namespace flipwise {

PageBuffer::PageBuffer(std::size_t bytes, bool huge_pages) : bytes_(bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = p;
    if (huge_pages) ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint; fine if refused
}

PageBuffer::~PageBuffer() {
    if (data_) ::munmap(data_, bytes_);
}

}  // namespace flipwise
