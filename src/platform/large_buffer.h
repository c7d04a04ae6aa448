// Allocator for the big per-block tables. Large requests are mapped fresh from
// the system and aligned to 2 MiB, and marked for transparent huge pages
// unless small pages are asked for. Fresh mappings read as zeros without being
// written, so the pages of a buffer sized for the largest block are only
// faulted in once a block uses them.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace unqbz::platform {

inline constexpr size_t kHugePageBytes = size_t{1} << 21;

// The pages asked for a large buffer. Huge pages cut the TLB misses of
// scattered reads and writes (the inverse BWT's links, hash tables), but a
// fresh huge page can cost several times more to fault in than its small
// pages (seen on virtual machines that hand freed memory back to their host),
// far more when several threads fault at once. A buffer faulted in fresh for
// one run of the program, as the decoders' are, gains less than that costs.
enum class Pages { huge, small };

// Returns zeroed memory for bytes bytes (never null: throws std::bad_alloc).
void* allocateLarge(size_t bytes, Pages pages = Pages::huge);
void releaseLarge(void* p, size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return allocate(n, Pages::huge); }
    T* allocate(size_t n, Pages pages) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateLarge(n * sizeof(T), pages));
    }
    void deallocate(T* p, size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

// For tables that start out zero and may be copied: ZeroedVector<T> v(n)
// holds n zeros without writing them, since its elements are
// default-initialised in memory from allocateLarge. Elements made later in
// memory the vector used before (after a shrink) are not zero, so size such
// a vector once.
template <class T>
struct ZeroedAllocator : LargePageAllocator<T> {
    static_assert(std::is_trivially_default_constructible_v<T>);
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = ZeroedAllocator<U>;
    };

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

// A fixed-size zero-initialised array of a trivial type from allocateLarge,
// allocated once and never written on construction.
template <class T>
class LargeBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeBuffer() = default;
    explicit LargeBuffer(size_t count, Pages pages = Pages::huge)
        : data_(LargePageAllocator<T>().allocate(count, pages)), size_(count) {}
    ~LargeBuffer() { LargePageAllocator<T>().deallocate(data_, size_); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    LargeBuffer(LargeBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    operator std::span<T>() { return {data_, size_}; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace unqbz::platform
