// Allocator for the big per-block tables. Large requests are aligned to 2 MiB
// and marked for transparent huge pages, which cuts the TLB misses of the
// random walks over them (inverse BWT, LZP tables). Behaviour is otherwise
// that of std::allocator.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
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

// Zero-filled memory for bytes bytes, marked for huge pages like
// allocateLarge; large blocks come as fresh pages, so the zeros cost nothing
// until the memory is used. Never null: throws std::bad_alloc.
void* allocateZeroed(size_t bytes);
void releaseZeroed(void* p) noexcept;

// For tables that start out zero: ZeroedVector<T> v(n) holds n zeros without
// writing them, since its elements are default-initialised in zero-filled
// memory. Elements made later in memory the vector used before (after a
// shrink) are not zero, so size such a vector once.
template <class T>
struct ZeroedAllocator {
    static_assert(std::is_trivially_default_constructible_v<T>);
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateZeroed(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { releaseZeroed(p); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

}  // namespace unqbz::platform
