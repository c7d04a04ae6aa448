#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace unqbz::platform {

void* allocateLarge(size_t bytes) {
    if (bytes < kHugePageBytes) return ::operator new(bytes);
    const size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (rounded < bytes) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHugePageBytes, rounded);
    if (p == nullptr) throw std::bad_alloc();
    // Only advice: without huge page support the memory works as usual.
    (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void* allocateZeroed(size_t bytes) {
    // calloc hands out fresh (already zero) pages for large blocks instead of
    // clearing memory.
    void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    if (bytes >= 2 * kHugePageBytes) {
        const auto start = reinterpret_cast<uintptr_t>(p);
        const uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
        const uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
        if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    return p;
}

void releaseZeroed(void* p) noexcept { std::free(p); }

void releaseLarge(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kHugePageBytes)
        ::operator delete(p);
    else
        std::free(p);
}

}  // namespace unqbz::platform
