// Secrets in memory: overwriting that the compiler keeps, and the regions a
// fatal signal overwrites before the process ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace unqbz::platform {

// Overwrites n bytes at p with zeros; the writes are never optimised away.
// In ranges of 1 MiB and more only the pages in memory are overwritten (the
// others hold nothing the process wrote there, or keep their copy in swap
// either way), so scrubbing a large buffer never faults in its untouched
// pages. Async-signal-safe (the page size comes from sysconf, which reads a
// value the C library holds).
void scrubMemory(void* p, size_t n) noexcept;

// Overwrites every byte the string owns (its whole capacity, so characters
// left behind by a shortened text go too) and empties it. The capacity stays.
void scrubString(std::string& s) noexcept;

// While alive, the region is overwritten by scrubRegisteredSecrets(), which
// the signal handlers run before the process ends. The memory must stay valid
// for as long as the region covers it (destroy or move the region first).
// At most kRegionSlots regions are covered at a time; further ones are not.
// Regions may be covered and released on several threads at once.
class SecretRegion {
public:
    // Enough for the buffers of the most worker threads and blocks in flight
    // (two a block, read ahead included, and one a worker) and the keys.
    static constexpr size_t kRegionSlots = 2048;

    SecretRegion() noexcept = default;
    SecretRegion(void* p, size_t n) noexcept { cover(p, n); }
    ~SecretRegion() { release(); }
    SecretRegion(const SecretRegion&) = delete;
    SecretRegion& operator=(const SecretRegion&) = delete;

    // Covers [p, p + n) instead of what was covered before (nothing for n = 0).
    void cover(void* p, size_t n) noexcept;
    // Covers the bytes the string owns now, terminator included.
    void cover(std::string& s) noexcept { cover(s.data(), s.capacity() + 1); }
    void release() noexcept;
    bool covering() const noexcept { return slot_ != kNoSlot; }

private:
    static constexpr size_t kNoSlot = static_cast<size_t>(-1);
    size_t slot_ = kNoSlot;
};

// A fixed-size working buffer for secrets: covered while it lives and
// overwritten however its scope is left.
template <size_t N>
class SecretArray {
public:
    SecretArray() noexcept : region_(bytes.data(), N) {}
    ~SecretArray() {
        region_.release();
        scrubMemory(bytes.data(), N);
    }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    uint8_t* data() noexcept { return bytes.data(); }
    static constexpr size_t size() noexcept { return N; }

    std::array<uint8_t, N> bytes{};

private:
    SecretRegion region_;
};

// A string for a secret text: room for capacity characters reserved at once
// (so typing never moves it), covered while it lives, overwritten at the end.
class SecretString {
public:
    explicit SecretString(size_t capacity) {
        text.reserve(capacity);
        region_.cover(text);
    }
    ~SecretString() {
        region_.release();
        scrubString(text);
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    std::string text;

private:
    SecretRegion region_;
};

// Overwrites every covered region. Async-signal-safe; for the signal handlers.
void scrubRegisteredSecrets() noexcept;

}  // namespace unqbz::platform
