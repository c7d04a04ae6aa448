// Inverse Burrows–Wheeler transform over sorted cyclic rotations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/task_runner.h"

namespace unqbz {

// Room the output buffer needs behind the n block bytes.
inline constexpr uint32_t kInverseBwtSlack = 0x10000;

// Largest block whose links pack position and byte into one 32-bit entry.
inline constexpr uint32_t kPackedBwtLimit = 0x1000000;
// Largest block whose links pack position and the byte's high 7 bits (the low
// bit follows from the row's bucket).
inline constexpr uint32_t kHalfPackedBwtLimit = 0x2000000;

// Blocks from this size on are walked in segments, many at a time.
inline constexpr uint32_t kSegmentedBwtMinimum = 0x10000;

// Blocks from this size on are worth sharing out among threads; each walk of
// a shared run stages in its own kInverseBwtSlack behind the block, and a run
// makes at most kMaxSharedBwtWalks of them.
inline constexpr uint32_t kSharedBwtMinimum = 0x100000;
inline constexpr uint32_t kMaxSharedBwtWalks = 32;
inline constexpr uint32_t kSharedBwtSlack = kMaxSharedBwtWalks * kInverseBwtSlack;

// The walk from the primary row visits row p_j at step j and emits the first
// byte of that rotation, F[p_j]. Rows congruent to primary modulo 2^bits are
// markers (the primary is one); a segment starts at a marker and runs up to
// the next marker it reaches. The links form a permutation, so every row lies
// in at most one segment, and the segments of the primary's cycle, chained by
// the marker each one reaches, give the output in order. Segments are walked
// once, many side by side, their bytes staged in chunks of a spare buffer;
// finish copies them to their places.
//
// Segments are independent once the links are built: walkSegments over
// disjoint ranges may run on separate threads between prepare and finish,
// given kInverseBwtSlack of staging room per walker.
class InverseBwt {
public:
    // Reserves its tables for blocks up to maxBlock bytes (larger blocks grow
    // them). Throws std::bad_alloc.
    explicit InverseBwt(uint32_t maxBlock = 0);

    // src holds the last column L[0, n) and may be overwritten up to srcRoom
    // bytes (at least n); dst receives the n bytes of the block and must hold
    // n + kInverseBwtSlack bytes, which it may use as scratch; links (n
    // entries) is overwritten. Returns 0, or -1 when n >= 2 and primary >= n
    // (nothing is written then). Any bytes and any primary below n are safe:
    // every access stays inside the buffers.
    int run(uint8_t* src, uint32_t n, uint32_t srcRoom, uint8_t* dst, uint32_t* links, uint32_t primary);
    // The same with the link building and the segment walks shared out
    // through runner: the same bytes, the same result. dst holds dstRoom
    // bytes; a block of kSharedBwtMinimum bytes or more is shared when src
    // (up to srcRoom) or dst has room for it and the walks' staging behind
    // it, the most when that is kSharedBwtSlack. Otherwise, or with a runner
    // of width 1, it is run as above.
    int run(uint8_t* src, uint32_t n, uint32_t srcRoom, uint8_t* dst, uint32_t dstRoom, uint32_t* links,
            uint32_t primary, TaskRunner& runner);

    // The phases of run for blocks of kSegmentedBwtMinimum to
    // kHalfPackedBwtLimit bytes with primary below n. prepare builds the
    // links from src and returns the number of segments; bits (1 to 24, 0: by
    // size) sets the marker spacing and halfPacked forces the 7-bit entries
    // at any size. The segment walks stage their bytes in pool, poolBytes
    // long, which must not overlap dst and needs n + kInverseBwtSlack bytes
    // for each walkSegments call. finish writes the block to dst (which may be
    // src) and returns false when a walk ran out of staging room.
    uint32_t prepare(const uint8_t* src, uint32_t n, uint8_t* pool, size_t poolBytes, uint32_t* links,
                     uint32_t primary, uint32_t bits = 0, bool halfPacked = false);
    void walkSegments(uint32_t first, uint32_t last);
    bool finish(uint8_t* dst);
    // The serial walk over the prepared links, straight into dst.
    void walkSerially(uint8_t* dst) const;

    // Most lanes of one walkSegments call, and the staging chunk size that
    // keeps a walker within kInverseBwtSlack.
    static constexpr uint32_t kMaxLanes = 128;
    static constexpr uint32_t kChunkBytes = kInverseBwtSlack / kMaxLanes;

    // Parts a shared run cuts the block into for the link building.
    static constexpr uint32_t kMaxParts = 16;

private:
    // The fields every walk reads, for a block of n bytes (see prepare).
    void setUp(uint32_t n, uint8_t* pool, size_t poolBytes, uint32_t* links, uint32_t primary, uint32_t bits,
               bool halfPacked);
    // prepare with the counting and linking of each part run as one task.
    void prepareShared(const uint8_t* src, uint32_t n, uint8_t* pool, size_t poolBytes, uint32_t* links,
                       uint32_t primary, uint32_t bits, TaskRunner& runner);
    template <uint32_t kShift, uint32_t kLanes>
    void walk(uint32_t first, uint32_t last);
    template <uint32_t kShift>
    void serial(uint8_t* dst) const;
    uint32_t markerRow(uint32_t segment) const { return segment << bits_ | residue_; }

    uint8_t* pool_ = nullptr;
    uint32_t* links_ = nullptr;
    uint32_t n_ = 0;
    uint32_t primary_ = 0;
    uint32_t bits_ = 0;
    uint32_t residue_ = 0;  // primary mod 2^bits
    uint32_t segments_ = 0;
    uint32_t chunks_ = 0;  // chunks of kChunkBytes in the pool
    bool halfPacked_ = false;
    std::atomic<uint32_t> nextChunk_{0};
    std::atomic<bool> overflow_{false};
    // oddStart_[h]: first row of bucket 2h + 1 (half-packed entries).
    uint32_t oddStart_[128] = {};
    // Per segment: staged bytes, the segment whose marker it reaches, and
    // where its first byte is staged.
    std::vector<uint32_t> length_;
    std::vector<uint32_t> successor_;
    std::vector<uint32_t> stagedAt_;
    // Per chunk: the chunk its lane went on in once it was full.
    std::vector<uint32_t> nextChunkOf_;
    // Shared runs: per lane of the parts, the next row of each bucket.
    std::vector<std::array<uint32_t, 256>> laneNext_;
};

// run with a temporary InverseBwt and srcRoom = n.
int inverseBwt(uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary);

namespace bwt_detail {
// The serial walk from the definition, src to dst, for n >= 2 and primary < n:
// packedWalk needs n <= kPackedBwtLimit; unpackedWalk takes any n.
void packedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary);
void unpackedWalk(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t* links, uint32_t primary);
}  // namespace bwt_detail

}  // namespace unqbz
