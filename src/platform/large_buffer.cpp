/*
 * Serves requests below 2 MiB from calloc and larger ones from anonymous mappings, zeroed either
 * way. No record is kept of which was used: releaseLarge works it out again from the byte count. A
 * block must therefore be released with the size it was requested with.
 */
#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace unqbz::platform {

namespace {

size_t mappedBytes(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

void* allocateLarge(size_t bytes, Pages pages) {
    if (bytes < kHugePageBytes) {
        void* p = std::calloc(bytes != 0 ? bytes : 1, 1);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    const size_t rounded = mappedBytes(bytes);
    // Near the top of size_t the rounding, or the extra page added below, wraps to a small number
    // and would map too little.
    if (rounded < bytes || rounded + kHugePageBytes < rounded) throw std::bad_alloc();
    // Map one huge page more than needed and trim both ends to the alignment.
    const size_t span = rounded + kHugePageBytes;
    void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (base + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
    // For 3 MiB mapped at 5 MiB: rounded is 4, the span runs from 5 to 11, and trimming leaves 6
    // to 10.
    if (aligned != base) ::munmap(m, aligned - base);
    const uintptr_t tail = aligned + rounded;
    if (tail != base + span) ::munmap(reinterpret_cast<void*>(tail), base + span - tail);
    void* p = reinterpret_cast<void*>(aligned);
    // Only advice: without huge page support the memory works as usual.
    if (pages == Pages::huge) (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void releaseLarge(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kHugePageBytes)
        std::free(p);
    else
        ::munmap(p, mappedBytes(bytes));
}

}  // namespace unqbz::platform
