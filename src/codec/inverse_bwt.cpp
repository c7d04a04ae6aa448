#include "codec/inverse_bwt.h"

#include <cstddef>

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

}  // namespace

namespace bwt_detail {

// The stable counting pass makes links a permutation of [0, n), so the walk
// never leaves the array whatever the input bytes are.
void packedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    uint32_t start[256];
    bucketStarts(src, n, start);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = src[i];
        links[start[v]++] = i << 8 | v;
    }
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

int inverseBwt(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary) {
    if (n == 0) return 0;
    if (n == 1) {
        dst[0] = src[0];
        return 0;
    }
    if (primary >= n) return -1;
    if (n <= kPackedBwtLimit)
        bwt_detail::packedWalk(src, n, dst, links, primary);
    else
        bwt_detail::unpackedWalk(src, n, dst, links, primary);
    return 0;
}

}  // namespace unqbz
