// Allocator for the big per-block tables. Large requests are aligned to 2 MiB
// and marked for transparent huge pages, which cuts the TLB misses of the
// random walks over them (inverse BWT, LZP tables). Behaviour is otherwise
// that of std::allocator.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace unqbz::platform {

inline constexpr size_t kHugePageBytes = size_t{1} << 21;

// Returns memory for bytes bytes (never null: throws std::bad_alloc).
void* allocateLarge(size_t bytes);
void releaseLarge(void* p, size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace unqbz::platform
