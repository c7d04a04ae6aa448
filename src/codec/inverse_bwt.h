// Inverse Burrows–Wheeler transform over sorted cyclic rotations.
#pragma once

#include <cstdint>

namespace unqbz {

// src holds the last column L[0 .. n) of the sorted rotation matrix, primary the
// row of the original block. Writes n bytes to dst (which must not overlap src)
// using links[0 .. n) as scratch. Returns 0, or -1 when n >= 2 and primary >= n.
// Any src bytes and any primary below n are safe: every access stays in [0, n).
int inverseBwt(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary);

// Largest block whose links pack position and byte into one 32-bit entry.
inline constexpr uint32_t kPackedBwtLimit = 0x1000000;

// Blocks from this size on are walked in segments, many at a time.
inline constexpr uint32_t kSegmentedBwtMinimum = 0x10000;

namespace bwt_detail {
// The two storage variants behind inverseBwt, for n >= 2 and primary < n.
// packedWalk needs n <= kPackedBwtLimit; unpackedWalk takes any n.
void packedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary);
void unpackedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary);
// The same output, walked in segments between markers every 2^bits positions
// (1 <= bits <= 24), many segments at a time. Any n >= 2.
void segmentedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary, uint32_t bits);
}  // namespace bwt_detail

}  // namespace unqbz
