#include "transforms/x86_filter.h"

#include <array>
#include <bit>
#include <cstring>

namespace unqbz {

namespace {

// Indexed by the history mask's bits 1-3 (rejected candidates 1, 2 and 3
// bytes back): whether a candidate may be converted, and how many top bits of
// its displacement the nearest rejected candidate's byte protects.
constexpr std::array<uint8_t, 8> kMaskAllowed = {1, 1, 1, 0, 1, 0, 0, 0};
constexpr std::array<uint8_t, 8> kMaskBits = {0, 8, 16, 16, 24, 24, 24, 24};

inline bool isOpcode(uint8_t b) { return (b & 0xFE) == 0xE8; }
inline bool isSignByte(uint8_t b) { return b == 0x00 || b == 0xFF; }

// The first position in [i, limit) holding E8 or E9, or a position at or
// beyond limit (i itself may lie beyond it after a conversion). Eight bytes at
// a time: in z a byte is 0 exactly where an opcode is; the zero-byte test may
// flag bytes above a true zero, never below one, so its lowest flag is exact.
inline size_t nextCandidate(const uint8_t* p, size_t i, size_t limit) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101u;
        constexpr uint64_t kHigh = 0x8080808080808080u;
        while (i < limit && limit - i >= 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            const uint64_t z = (w & 0xFEFEFEFEFEFEFEFEu) ^ 0xE8E8E8E8E8E8E8E8u;
            const uint64_t flags = (z - kOnes) & ~z & kHigh;
            if (flags != 0) return i + (static_cast<size_t>(std::countr_zero(flags)) >> 3);
            i += 8;
        }
    }
    while (i < limit && !isOpcode(p[i])) ++i;
    return i;
}

}  // namespace

void decodeX86(std::span<uint8_t> buffer) {
    if (buffer.size() < kX86MinimumLength) return;
    uint8_t* const p = buffer.data();
    const size_t limit = buffer.size() - kX86TailBytes;
    // The last candidate's position; 5 before the start, so the first
    // candidate sees a clear mask.
    int64_t prev = -5;
    uint32_t mask = 0;
    size_t i = 0;
    for (;;) {
        i = nextCandidate(p, i, limit);
        if (i >= limit) break;

        const int64_t distance = static_cast<int64_t>(i) - prev;
        if (distance > 5) {
            mask = 0;
        } else {
            for (int64_t k = 0; k < distance; ++k) mask = ((mask & 0x77) << 1) & 0xFF;
        }
        prev = static_cast<int64_t>(i);

        if (!isSignByte(p[i + 4])) {
            mask |= 1;
            ++i;
            continue;
        }
        const uint32_t m = (mask >> 1) & 7;
        if (kMaskAllowed[m] == 0 || (mask >> 1) > 15) {
            mask |= 0x11;
            ++i;
            continue;
        }

        uint32_t src = p[i + 1] | uint32_t{p[i + 2]} << 8 | uint32_t{p[i + 3]} << 16 | uint32_t{p[i + 4]} << 24;
        const auto base = static_cast<uint32_t>(i + 5);
        uint32_t dest = src - base;
        if (mask != 0) {
            // The protected byte of src is the rejected candidate's fifth
            // byte, which was not 00 or FF; its complement is not either, so
            // this loop body runs at most once.
            const uint32_t n = kMaskBits[m];
            while (isSignByte(static_cast<uint8_t>(dest >> (24 - n)))) {
                src = dest ^ ((uint32_t{1} << (32 - n)) - 1);
                dest = src - base;
            }
        }
        p[i + 1] = static_cast<uint8_t>(dest);
        p[i + 2] = static_cast<uint8_t>(dest >> 8);
        p[i + 3] = static_cast<uint8_t>(dest >> 16);
        p[i + 4] = (dest >> 24) & 1 ? 0xFF : 0x00;
        mask = 0;
        i += 5;
    }
}

}  // namespace unqbz
