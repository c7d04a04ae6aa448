#include "transforms/columns.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace unqbz {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Rows of one transposition tile: the tile's output stays in the first-level
// cache while every column's input is read sequentially.
constexpr size_t kTileBytes = 16384;

// The first j in [from, n) with p[j] == p[j - 1], or n; from >= 1.
size_t nextPair(const uint8_t* p, size_t from, size_t n) {
    size_t j = from;
    if constexpr (std::endian::native == std::endian::little) {
        // A zero byte of the difference marks a pair; the zero-byte test may
        // flag bytes above a true zero, never below one.
        while (n - j >= 8) {
            const uint64_t z = load64(p + j) ^ load64(p + j - 1);
            const uint64_t flags = (z - kOnes) & ~z & kHigh;
            if (flags != 0) return j + (static_cast<size_t>(std::countr_zero(flags)) >> 3);
            j += 8;
        }
    }
    while (j < n && p[j] != p[j - 1]) ++j;
    return j;
}

}  // namespace

void decodeColumns(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t columnCount) {
    const size_t n = std::min(src.size(), dst.size());
    if (n == 0) return;
    if (columnCount <= 1) {
        std::memcpy(dst.data(), src.data(), n);
        return;
    }
    const size_t a = columnCount;
    const size_t rows = n / a;
    const size_t longColumns = n % a;  // columns 0 .. longColumns - 1 hold one byte more
    // Where each column's bytes start in src: the last column comes first.
    std::array<size_t, 256> start{};
    size_t at = 0;
    for (size_t j = a; j-- > 0;) {
        start[j] = at;
        at += rows + (j < longColumns ? 1 : 0);
    }
    const size_t tileRows = std::max<size_t>(1, kTileBytes / a);
    const size_t allRows = rows + (longColumns != 0 ? 1 : 0);
    for (size_t r0 = 0; r0 < allRows; r0 += tileRows) {
        const size_t r1 = std::min(allRows, r0 + tileRows);
        for (size_t j = 0; j < a; ++j) {
            const size_t columnRows = rows + (j < longColumns ? 1 : 0);
            const size_t end = std::min(r1, columnRows);
            const uint8_t* column = src.data() + start[j];
            uint8_t* out = dst.data() + j;
            for (size_t r = r0; r < end; ++r) out[r * a] = column[r];
        }
    }
}

int64_t decodeRunLength(std::span<const uint8_t> src, std::span<uint8_t> out) {
    const size_t n = src.size();
    const size_t capacity = out.size();
    if (n == 0) return 0;
    if (capacity == 0) return -1;
    const uint8_t* in = src.data();
    uint8_t* o = out.data();
    o[0] = in[0];
    size_t op = 1;
    size_t ip = 1;
    // Invariant at the top: in[ip - 1] is the last literal written (prev).
    while (ip < n) {
        // Literals up to the next pair of equal bytes.
        const size_t pair = nextPair(in, ip, n);
        const size_t literals = pair - ip;
        if (literals > capacity - op) return -1;
        std::memcpy(o + op, in + ip, literals);
        op += literals;
        if (pair >= n) break;

        const uint8_t repeated = in[pair];
        ip = pair + 1;
        uint64_t run = 0;
        if (ip < n) {
            run = static_cast<uint8_t>(in[ip] - repeated);
            ++ip;
            while (ip < n && in[ip] == repeated) {
                run += 256;
                ++ip;
            }
        }
        // The pair's second byte, then the run's extra copies.
        if (run >= capacity - op) return -1;
        std::memset(o + op, repeated, static_cast<size_t>(run) + 1);
        op += static_cast<size_t>(run) + 1;

        if (ip >= n) break;
        if (op == capacity) return -1;
        o[op++] = in[ip++];
    }
    return static_cast<int64_t>(op);
}

void decodeDelta(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t distance) {
    const size_t count = std::min(src.size(), dst.size());
    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    const size_t head = distance == 0 ? count : std::min<size_t>(distance, count);
    if (head != 0) std::memcpy(d, s, head);
    size_t k = head;
    if (distance >= 8) {
        // Eight lanes at once: the bytes they add to lie at least eight back,
        // so they are all written. Byte-wise addition without carries between lanes.
        while (count - k >= 8) {
            const uint64_t x = load64(s + k);
            const uint64_t y = load64(d + k - distance);
            const uint64_t sum = ((x & ~kHigh) + (y & ~kHigh)) ^ ((x ^ y) & kHigh);
            std::memcpy(d + k, &sum, 8);
            k += 8;
        }
    }
    for (; k < count; ++k) d[k] = static_cast<uint8_t>(s[k] + d[k - distance]);
}

int64_t decodeFixedLayout(std::span<const uint8_t> src, std::span<uint8_t> scratch, std::span<uint8_t> dst) {
    // Run-length output beyond dst could never be delivered: stop there.
    const int64_t length = decodeRunLength(src, scratch.first(std::min(scratch.size(), dst.size())));
    if (length < kFixedLayoutMinimum) return -1;
    const auto total = static_cast<size_t>(length);
    for (const FixedLayoutArea& area : kFixedLayout)
        decodeDelta(scratch.subspan(area.start, area.end - area.start), dst.subspan(area.start, area.end - area.start),
                    area.distance);
    decodeDelta(scratch.subspan(kFixedLayoutMinimum, total - kFixedLayoutMinimum),
                dst.subspan(kFixedLayoutMinimum, total - kFixedLayoutMinimum), kFixedLayoutTailDistance);
    return length;
}

}  // namespace unqbz
