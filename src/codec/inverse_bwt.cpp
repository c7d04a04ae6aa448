#include "codec/inverse_bwt.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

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

// The stable counting pass: row start[v]++ links to position i of byte v.
// Entry (i << shift) | (v >> (8 - shift)), so shift 8 keeps the whole byte and
// shift 7 its high 7 bits. links becomes a permutation of [0, n) whatever the
// bytes are, so no walk ever leaves the array.
template <uint32_t kShift>
void buildLinks(const uint8_t* src, uint32_t n, uint32_t* links, uint32_t (&start)[256]) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = src[i];
        links[start[v]++] = i << kShift | v >> (8 - kShift);
    }
}

// The block in four quarters, counted and linked side by side: each quarter
// has its own counters, so a run of equal bytes no longer chains each
// counter store to the next load. Quarter j's rows of a bucket follow those
// of quarters 0 .. j - 1, which keeps the pass stable.
struct Quarters {
    uint32_t begin[5];
    uint32_t next[4][256];  // next row of each bucket, per quarter
};

void countQuarters(const uint8_t* src, uint32_t n, Quarters& q, uint32_t (&start)[256]) {
    const uint32_t len = n / 4;
    for (uint32_t j = 0; j < 4; ++j) q.begin[j] = j * len;
    q.begin[4] = n;
    uint32_t counts[4][256] = {};
    for (uint32_t i = 0; i < len; ++i) {
        ++counts[0][src[i]];
        ++counts[1][src[len + i]];
        ++counts[2][src[2 * len + i]];
        ++counts[3][src[3 * len + i]];
    }
    for (uint32_t i = 4 * len; i < n; ++i) ++counts[3][src[i]];
    uint32_t sum = 0;
    for (size_t v = 0; v < 256; ++v) {
        start[v] = sum;
        for (uint32_t j = 0; j < 4; ++j) {
            q.next[j][v] = sum;
            sum += counts[j][v];
        }
    }
}

template <uint32_t kShift>
void linkQuarters(const uint8_t* src, uint32_t* links, Quarters& q) {
    const auto link = [&](uint32_t j, uint32_t i) {
        const uint32_t v = src[i];
        links[q.next[j][v]++] = i << kShift | v >> (8 - kShift);
    };
    const uint32_t len = q.begin[1];
    for (uint32_t i = 0; i < len; ++i) {
        link(0, i);
        link(1, len + i);
        link(2, 2 * len + i);
        link(3, 3 * len + i);
    }
    for (uint32_t i = 4 * len; i < q.begin[4]; ++i) link(3, i);
}

inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Blocks whose links fit the caches need fewer loads in flight.
constexpr uint32_t kCachedLinksLimit = 0x400000;

// Marker spacing for a block of n bytes: segments of about 2^10 rows, at
// least 32 per lane so the last ones to finish leave little idle.
uint32_t segmentBitsFor(uint32_t n) {
    uint32_t bits = 10;
    while (bits > 4 && (n >> bits) < 32 * InverseBwt::kMaxLanes) --bits;
    return bits;
}

}  // namespace

InverseBwt::InverseBwt(uint32_t maxBlock) {
    if (maxBlock < kSegmentedBwtMinimum) return;
    // segmentBitsFor keeps n >> bits below 2 x 32 x kMaxLanes once it lowers
    // the spacing, so no smaller block needs more segments; a shared run
    // spaces for a walk's share of at least 1 MiB, which takes up to that
    // many segments per walk.
    const size_t perWalk = 2 * 32 * kMaxLanes;
    const size_t walks = std::min(kMaxSharedBwtWalks, maxBlock >> 20);
    const size_t segments = std::max({size_t{maxBlock >> 10}, perWalk, walks * perWalk}) + 1;
    length_.resize(segments);
    successor_.resize(segments);
    stagedAt_.resize(segments);
    nextChunkOf_.resize((size_t{maxBlock} + (walks >= 2 ? kSharedBwtSlack : kInverseBwtSlack)) / kChunkBytes);
    if (walks >= 2) laneNext_.resize(4 * kMaxParts);
}

void InverseBwt::setUp(uint32_t n, uint8_t* pool, size_t poolBytes, uint32_t* links, uint32_t primary,
                       uint32_t bits, bool halfPacked) {
    assert(n >= 2 && primary < n && n <= kHalfPackedBwtLimit && bits <= 24);
    pool_ = pool;
    links_ = links;
    n_ = n;
    primary_ = primary;
    bits_ = bits != 0 ? bits : segmentBitsFor(n);
    residue_ = primary & ((uint32_t{1} << bits_) - 1);
    segments_ = ((n - 1 - residue_) >> bits_) + 1;
    chunks_ = static_cast<uint32_t>(std::min<size_t>(poolBytes / kChunkBytes, 0xFFFFFFFF));
    halfPacked_ = halfPacked || n > kPackedBwtLimit;
    nextChunk_.store(0, std::memory_order_relaxed);
    overflow_.store(false, std::memory_order_relaxed);
    if (length_.size() < segments_) {
        length_.resize(segments_);
        successor_.resize(segments_);
        stagedAt_.resize(segments_);
    }
    if (nextChunkOf_.size() < chunks_) nextChunkOf_.resize(chunks_);
}

uint32_t InverseBwt::prepare(const uint8_t* src, uint32_t n, uint8_t* pool, size_t poolBytes, uint32_t* links,
                             uint32_t primary, uint32_t bits, bool halfPacked) {
    setUp(n, pool, poolBytes, links, primary, bits, halfPacked);
    uint32_t start[256];
    Quarters quarters;
    countQuarters(src, n, quarters, start);
    if (halfPacked_) {
        for (uint32_t h = 0; h < 128; ++h) oddStart_[h] = start[2 * h + 1];
        linkQuarters<7>(src, links, quarters);
    } else {
        linkQuarters<8>(src, links, quarters);
    }
    return segments_;
}

// The block in 4 x parts lanes of equal length (the last takes the rest),
// four to a part. Every lane has its own counters, as the quarters above;
// lane j's rows of a bucket follow those of lanes 0 .. j - 1, so the links
// are the ones prepare builds.
void InverseBwt::prepareShared(const uint8_t* src, uint32_t n, uint8_t* pool, size_t poolBytes, uint32_t* links,
                               uint32_t primary, uint32_t bits, TaskRunner& runner) {
    setUp(n, pool, poolBytes, links, primary, bits, false);
    const uint32_t parts = std::clamp(runner.width(), 1u, kMaxParts);
    const uint32_t lanes = 4 * parts;
    const uint32_t len = n / lanes;
    if (laneNext_.size() < lanes) laneNext_.resize(lanes);
    const auto laneEnd = [&](uint32_t j) { return j + 1 == lanes ? n : (j + 1) * len; };

    runner.run(parts, [&](uint32_t p) {
        uint32_t counts[4][256] = {};
        const uint32_t a = 4 * p * len;
        for (uint32_t i = 0; i < len; ++i) {
            ++counts[0][src[a + i]];
            ++counts[1][src[a + len + i]];
            ++counts[2][src[a + 2 * len + i]];
            ++counts[3][src[a + 3 * len + i]];
        }
        for (uint32_t i = a + 4 * len; i < laneEnd(4 * p + 3); ++i) ++counts[3][src[i]];
        for (uint32_t k = 0; k < 4; ++k) std::copy_n(counts[k], 256, laneNext_[4 * p + k].begin());
    });
    uint32_t start[256];
    uint32_t sum = 0;
    for (size_t v = 0; v < 256; ++v) {
        start[v] = sum;
        for (uint32_t j = 0; j < lanes; ++j) {
            const uint32_t count = laneNext_[j][v];
            laneNext_[j][v] = sum;
            sum += count;
        }
    }
    if (halfPacked_)
        for (uint32_t h = 0; h < 128; ++h) oddStart_[h] = start[2 * h + 1];

    const auto linkPart = [&]<uint32_t kShift>(uint32_t p) {
        uint32_t* const next[4] = {laneNext_[4 * p].data(), laneNext_[4 * p + 1].data(), laneNext_[4 * p + 2].data(),
                                   laneNext_[4 * p + 3].data()};
        const auto link = [&](uint32_t k, uint32_t i) {
            const uint32_t v = src[i];
            links[next[k][v]++] = i << kShift | v >> (8 - kShift);
        };
        const uint32_t a = 4 * p * len;
        for (uint32_t i = 0; i < len; ++i) {
            link(0, a + i);
            link(1, a + len + i);
            link(2, a + 2 * len + i);
            link(3, a + 3 * len + i);
        }
        for (uint32_t i = a + 4 * len; i < laneEnd(4 * p + 3); ++i) link(3, i);
    };
    if (halfPacked_)
        runner.run(parts, [&](uint32_t p) { linkPart.template operator()<7>(p); });
    else
        runner.run(parts, [&](uint32_t p) { linkPart.template operator()<8>(p); });
}

void InverseBwt::walkSegments(uint32_t first, uint32_t last) {
    last = std::min(last, segments_);
    if (first >= last) return;
    if (halfPacked_)
        walk<7, kMaxLanes>(first, last);
    else if (n_ > kCachedLinksLimit)
        walk<8, kMaxLanes>(first, last);
    else
        walk<8, kMaxLanes / 2>(first, last);
}

// Each lane walks one segment at a time and stages its bytes in its own
// chunk, taking a fresh one as soon as the chunk is full; a segment may thus
// span several chunks, linked in nextChunkOf_. Chunks in use are full except
// the one each lane holds, so n + kLanes x kChunkBytes bytes of staging
// always suffice. The loads of all lanes are in flight together, each
// prefetched one round ahead: a link table beyond the caches needs about a
// hundred to cover the memory latency.
template <uint32_t kShift, uint32_t kLanes>
void InverseBwt::walk(uint32_t first, uint32_t last) {
    const uint32_t* const links = links_;
    uint8_t* const pool = pool_;
    const uint32_t bits = bits_;
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    const uint32_t residue = residue_;
    const uint32_t* const oddStart = oddStart_;

    uint32_t pos[kLanes], seg[kLanes], len[kLanes], chunk[kLanes];
    uint8_t* out[kLanes];
    uint8_t* end[kLanes];

    // Returns false when the staging room is used up (never, by the bound above).
    const auto takeChunk = [&](uint32_t k) {
        const uint32_t c = nextChunk_.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks_) [[unlikely]] {
            overflow_.store(true, std::memory_order_relaxed);
            return false;
        }
        chunk[k] = c;
        out[k] = pool + size_t{c} * kChunkBytes;
        end[k] = out[k] + kChunkBytes;
        return true;
    };
    const auto begin = [&](uint32_t k, uint32_t s) {
        pos[k] = markerRow(s);
        seg[k] = s;
        len[k] = 0;
        stagedAt_[s] = static_cast<uint32_t>(out[k] - pool);
        prefetch(links + pos[k]);
    };

    uint32_t next = first;
    uint32_t active = 0;
    for (; active < kLanes && next < last; ++active) {
        if (!takeChunk(active)) return;
        begin(active, next++);
    }
    while (active != 0) {
        for (uint32_t k = 0; k < active;) {
            const uint32_t p = pos[k];
            const uint32_t e = links[p];
            uint8_t byte;
            if constexpr (kShift == 8) {
                byte = static_cast<uint8_t>(e);
            } else {
                // Rows of bucket 2h + 1 follow those of bucket 2h.
                const uint32_t h = e & 0x7F;
                byte = static_cast<uint8_t>(h << 1 | (p >= oddStart[h] ? 1u : 0u));
            }
            const uint32_t q = e >> kShift;
            *out[k]++ = byte;
            ++len[k];
            pos[k] = q;
            prefetch(links + q);
            if (out[k] == end[k]) [[unlikely]] {
                const uint32_t full = chunk[k];
                if (!takeChunk(k)) return;
                nextChunkOf_[full] = chunk[k];
            }
            if (((q ^ residue) & mask) != 0) [[likely]] {
                ++k;
                continue;
            }
            length_[seg[k]] = len[k];
            successor_[seg[k]] = q >> bits;
            if (next < last) {
                begin(k, next++);
                ++k;
            } else {
                // Retire the lane: the last active one takes its place.
                --active;
                pos[k] = pos[active];
                seg[k] = seg[active];
                len[k] = len[active];
                chunk[k] = chunk[active];
                out[k] = out[active];
                end[k] = end[active];
            }
        }
    }
}

// Chains the segments from the primary's. The chain closes on the primary's
// segment after the length of its cycle; a cycle shorter than n repeats, as
// the serial walk would. The chain is checked before block is touched.
bool InverseBwt::finish(uint8_t* dst) {
    if (overflow_.load(std::memory_order_relaxed)) return false;
    const uint32_t n = n_;
    const uint32_t first = primary_ >> bits_;
    uint32_t total = 0;
    uint32_t chained = 0;
    for (uint32_t s = first;;) {
        // Segments do not overlap, so the cycle holds at most n bytes.
        if (length_[s] > n - total || ++chained > segments_) return false;
        total += length_[s];
        s = successor_[s];
        if (s == first) break;
    }

    uint32_t out = 0;
    for (uint32_t s = first; out < total; s = successor_[s]) {
        uint32_t left = length_[s];
        uint32_t at = stagedAt_[s];
        for (;;) {
            const uint32_t c = at / kChunkBytes;
            const uint32_t take = std::min(left, (c + 1) * kChunkBytes - at);
            std::memcpy(dst + out, pool_ + at, take);
            out += take;
            left -= take;
            if (left == 0) break;
            at = nextChunkOf_[c] * kChunkBytes;
        }
    }
    // Copies in doubling chunks keep the period and never overlap.
    while (out < n) {
        const uint32_t chunk = std::min(n - out, out);
        std::memcpy(dst + out, dst, chunk);
        out += chunk;
    }
    return true;
}

template <uint32_t kShift>
void InverseBwt::serial(uint8_t* dst) const {
    uint32_t p = primary_;
    for (uint32_t j = 0; j < n_; ++j) {
        const uint32_t e = links_[p];
        if constexpr (kShift == 8) {
            dst[j] = static_cast<uint8_t>(e);
        } else {
            const uint32_t h = e & 0x7F;
            dst[j] = static_cast<uint8_t>(h << 1 | (p >= oddStart_[h] ? 1u : 0u));
        }
        p = e >> kShift;
    }
}

void InverseBwt::walkSerially(uint8_t* dst) const {
    if (halfPacked_)
        serial<7>(dst);
    else
        serial<8>(dst);
}

int InverseBwt::run(uint8_t* src, uint32_t n, uint32_t srcRoom, uint8_t* dst, uint32_t* links, uint32_t primary) {
    if (n == 0) return 0;
    if (n == 1) {
        dst[0] = src[0];
        return 0;
    }
    if (primary >= n) return -1;
    if (n < kSegmentedBwtMinimum) {
        bwt_detail::packedWalk(src, n, dst, links, primary);
    } else if (n <= kHalfPackedBwtLimit) {
        // Stage in src when it has the room, else in dst and restore into src.
        const bool stageInSrc = srcRoom >= n && srcRoom - n >= kInverseBwtSlack;
        prepare(src, n, stageInSrc ? src : dst, size_t{n} + kInverseBwtSlack, links, primary);
        walkSegments(0, segments_);
        if (!finish(stageInSrc ? dst : src))
            walkSerially(dst);  // only a broken bound gets here
        else if (!stageInSrc)
            std::memcpy(dst, src, n);
    } else {
        bwt_detail::unpackedWalk(src, n, dst, links, primary);
    }
    return 0;
}

// One walk per MiB of the block at most, two per thread: the walks finish
// at about the same time, and the lanes of each still have many segments.
int InverseBwt::run(uint8_t* src, uint32_t n, uint32_t srcRoom, uint8_t* dst, uint32_t dstRoom, uint32_t* links,
                    uint32_t primary, TaskRunner& runner) {
    const uint32_t width = runner.width();
    if (width < 2 || n < kSharedBwtMinimum || n > kHalfPackedBwtLimit || primary >= n)
        return run(src, n, srcRoom, dst, links, primary);
    const uint32_t most = std::min({kMaxSharedBwtWalks, 2 * width, n >> 20});
    const auto walksIn = [&](uint32_t room) {
        return room < n ? 0u : std::min(most, (room - n) / kInverseBwtSlack);
    };
    const bool stageInSrc = walksIn(srcRoom) >= 2;
    const uint32_t walks = stageInSrc ? walksIn(srcRoom) : walksIn(dstRoom);
    if (walks < 2) return run(src, n, srcRoom, dst, links, primary);
    uint8_t* const pool = stageInSrc ? src : dst;
    prepareShared(src, n, pool, size_t{n} + size_t{walks} * kInverseBwtSlack, links, primary,
                  segmentBitsFor(n / walks), runner);
    const uint32_t segments = segments_;
    runner.run(walks, [&](uint32_t w) {
        walkSegments(static_cast<uint32_t>(uint64_t{segments} * w / walks),
                     static_cast<uint32_t>(uint64_t{segments} * (w + 1) / walks));
    });
    if (!finish(stageInSrc ? dst : src))
        walkSerially(dst);  // only a broken bound gets here
    else if (!stageInSrc)
        std::memcpy(dst, src, n);
    return 0;
}

int inverseBwt(uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    InverseBwt inverse(n);
    return inverse.run(src, n, n, dst, links, primary);
}

namespace bwt_detail {

void packedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    uint32_t start[256];
    bucketStarts(src, n, start);
    buildLinks<8>(src, n, links, start);
    uint32_t e = primary << 8;
    for (uint32_t j = 0; j < n; ++j) {
        e = links[e >> 8];
        dst[j] = static_cast<uint8_t>(e);
    }
}

void unpackedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    uint32_t start[256];
    bucketStarts(src, n, start);
    for (uint32_t i = 0; i < n; ++i) links[start[src[i]]++] = i;
    uint32_t p = primary;
    for (uint32_t j = 0; j < n; ++j) {
        p = links[p];
        dst[j] = src[p];
    }
}

}  // namespace bwt_detail

}  // namespace unqbz
