#include "codec/inverse_bwt.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace unqbz {
namespace {

// start[v] = number of bytes of src below v. Four histograms break the
// store-to-load dependency on runs of equal bytes.
void bucketStarts(const uint8_t* src, uint32_t n, uint32_t (&start)[256]) {
    uint32_t counts[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][src[i]];
        ++counts[1][src[i + 1]];
        ++counts[2][src[i + 2]];
        ++counts[3][src[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][src[i]];
    uint32_t sum = 0;
    for (size_t v = 0; v < 256; ++v) {
        start[v] = sum;
        sum += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    }
}

// Number of chains walked side by side: enough independent loads in flight
// to hide most of the memory latency of a table far larger than the caches.
constexpr uint32_t kLanes = 16;

// One step of each link variant: moves p along its link, returns the byte.
struct PackedStep {
    const uint32_t* links;
    const uint8_t* src;
    uint8_t operator()(uint32_t& p) const {
        const uint32_t e = links[p];
        p = e >> 8;
        return static_cast<uint8_t>(e);
    }
};
struct PlainStep {
    const uint32_t* links;
    const uint8_t* src;
    uint8_t operator()(uint32_t& p) const {
        p = links[p];
        return src[p];
    }
};

// The serial walk visits p1 = link(primary), p2 = link(p1), ... and emits a
// byte at each step. Every multiple of 2^bits below n is a marker; the walk
// is cut into segments that start at a marker (or at primary) and end on the
// step that reaches the next marker. Pass one measures every segment and
// finds its successor, many segments at a time; pass two lays the segments
// out in walk order and walks them again, writing the bytes. Meeting a
// segment a second time means the walk is going round a cycle shorter than
// n: the rest repeats what was written from that segment on, as the serial
// walk would. The links are a permutation of [0, n), so every position
// visited is below n.
template <class Step>
void walkSegments(const Step step, uint32_t n, uint8_t* dst, uint32_t primary, uint32_t bits) {
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    const uint32_t markers = ((n - 1) >> bits) + 1;
    const uint32_t segments = markers + 1;  // the last one starts at primary
    const auto startOf = [&](uint32_t s) { return s == markers ? primary : s << bits; };
    constexpr uint32_t kNone = 0xFFFFFFFF;

    // Pass one. A segment also ends after n steps: a cycle without markers,
    // which only the primary's segment can be on.
    std::vector<uint32_t> length(segments), successor(segments), offset(segments, kNone);
    {
        uint32_t pos[kLanes], seg[kLanes], len[kLanes];
        uint32_t next = 0, active = 0;
        for (; active < kLanes && next < segments; ++active, ++next) {
            pos[active] = startOf(next);
            seg[active] = next;
            len[active] = 0;
        }
        while (active != 0) {
            for (uint32_t k = 0; k < active;) {
                (void)step(pos[k]);
                const uint32_t p = pos[k];
                ++len[k];
                if ((p & mask) != 0 && len[k] != n) [[likely]] {
                    ++k;
                    continue;
                }
                length[seg[k]] = len[k];
                successor[seg[k]] = (p & mask) == 0 ? p >> bits : kNone;
                if (next < segments) {
                    pos[k] = startOf(next);
                    seg[k] = next++;
                    len[k] = 0;
                    ++k;
                } else {
                    --active;
                    pos[k] = pos[active];
                    seg[k] = seg[active];
                    len[k] = len[active];
                }
            }
        }
    }

    // Layout in walk order, from the primary's segment.
    std::vector<uint32_t> order;
    order.reserve(segments);
    uint32_t out = 0;
    uint32_t repeatFrom = kNone;
    for (uint32_t s = markers; out < n;) {
        if (offset[s] != kNone) {
            repeatFrom = offset[s];
            break;
        }
        offset[s] = out;
        length[s] = std::min(length[s], n - out);
        out += length[s];
        order.push_back(s);
        if (successor[s] == kNone) break;
        s = successor[s];
    }

    // Pass two.
    {
        uint32_t pos[kLanes], left[kLanes];
        uint8_t* at[kLanes];
        size_t next = 0;
        uint32_t active = 0;
        const auto load = [&](uint32_t k) {
            const uint32_t s = order[next++];
            pos[k] = startOf(s);
            left[k] = length[s];
            at[k] = dst + offset[s];
        };
        for (; active < kLanes && next < order.size(); ++active) load(active);
        while (active != 0) {
            for (uint32_t k = 0; k < active;) {
                if (left[k] != 0) [[likely]] {
                    *at[k]++ = step(pos[k]);
                    --left[k];
                    ++k;
                } else if (next < order.size()) {
                    load(k);
                } else {
                    --active;
                    pos[k] = pos[active];
                    left[k] = left[active];
                    at[k] = at[active];
                }
            }
        }
    }

    // Copies in doubling chunks keep the period and never overlap.
    if (repeatFrom != kNone) {
        while (out < n) {
            const uint32_t chunk = std::min(n - out, out - repeatFrom);
            std::memcpy(dst + out, dst + repeatFrom, chunk);
            out += chunk;
        }
    }
}

// Marker spacing for a block of n bytes: about 4096 segments.
uint32_t segmentBitsFor(uint32_t n) {
    uint32_t bits = 4;
    while (bits < 24 && (n >> bits) > 4096) ++bits;
    return bits;
}

void buildPacked(const uint8_t* src, uint32_t n, uint32_t* links) {
    uint32_t start[256];
    bucketStarts(src, n, start);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = src[i];
        links[start[v]++] = i << 8 | v;
    }
}

void buildPlain(const uint8_t* src, uint32_t n, uint32_t* links) {
    uint32_t start[256];
    bucketStarts(src, n, start);
    for (uint32_t i = 0; i < n; ++i) links[start[src[i]]++] = i;
}

}  // namespace

namespace bwt_detail {

// The stable counting pass makes links a permutation of [0, n), so the walk
// never leaves the array whatever the input bytes are.
void packedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    buildPacked(src, n, links);
    uint32_t e = primary << 8;
    for (uint32_t j = 0; j < n; ++j) {
        e = links[e >> 8];
        dst[j] = static_cast<uint8_t>(e);
    }
}

void unpackedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    buildPlain(src, n, links);
    uint32_t p = primary;
    for (uint32_t j = 0; j < n; ++j) {
        p = links[p];
        dst[j] = src[p];
    }
}

void segmentedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary, uint32_t bits) {
    if (n <= kPackedBwtLimit) {
        buildPacked(src, n, links);
        walkSegments(PackedStep{links, src}, n, dst, primary, bits);
    } else {
        buildPlain(src, n, links);
        walkSegments(PlainStep{links, src}, n, dst, primary, bits);
    }
}

}  // namespace bwt_detail

int inverseBwt(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    if (n == 0) return 0;
    if (n == 1) {
        dst[0] = src[0];
        return 0;
    }
    if (primary >= n) return -1;
    if (n >= kSegmentedBwtMinimum)
        bwt_detail::segmentedWalk(src, n, dst, links, primary, segmentBitsFor(n));
    else if (n <= kPackedBwtLimit)
        bwt_detail::packedWalk(src, n, dst, links, primary);
    else
        bwt_detail::unpackedWalk(src, n, dst, links, primary);
    return 0;
}

}  // namespace unqbz
