#include "platform/large_buffer.h"

#include <sys/mman.h>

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

void releaseLarge(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kHugePageBytes)
        ::operator delete(p);
    else
        std::free(p);
}

}  // namespace unqbz::platform
