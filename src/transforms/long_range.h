// Long-range match stage: a ring of data decoded in earlier blocks with a hash
// table from the k bytes before a ring position to that position. A match
// record carries only a length; its source is the ring position the table
// predicts for the k bytes just decoded.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "platform/large_buffer.h"

namespace unqbz {

// Record layout in the stage's input, after the escape pair e1 e2 (code byte v):
//   v = 0            the bytes e1 e2 themselves (3 input bytes; 6 when aligned)
//   v = 0x01..0x7F   v + minLength - 1 words                               (3 bytes)
//   v = 0x80..0xBF   (v & 0x3F) + 64 x1 + minLength - 1 words              (4 bytes)
//   v = 0xC0..0xFF   (v & 0x3F) + 64 x1 + 16384 x2 + minLength - 1 words   (5 bytes)
// At least one 4-byte word is copied. When aligned, a match record is padded
// with filler bytes to a multiple of 4 bytes counted from e1. A pair is a
// record only when v lies inside the input. The first k bytes are literal.
//
// Invariants kept between calls:
//   - every table entry is a ring offset below ringSize (0 when never set);
//   - ring[ringSize .. ringSize + 8) mirrors ring[0 .. 8) once data was added,
//     so a word that starts in the last 7 bytes reads the ring's first bytes;
//   - pending regions point into the caller's output of the current block and
//     are only read by flushPending, which the caller runs before that output
//     is reused (dropPending forgets them when the block fails).
class LongRangeHistory {
public:
    static constexpr uint32_t kNarrowRingSize = 0x180000;  // model level 1, 3-byte contexts
    static constexpr uint32_t kWideRingSize = 0x1800000;   // model level 2, 8-byte contexts
    static constexpr uint32_t kNarrowTableBits = 17;
    static constexpr uint32_t kWideTableBits = 21;
    static constexpr uint32_t kMirrorBytes = 8;
    static constexpr uint32_t kMinRingSize = 16;
    static constexpr uint32_t kMaxRingSize = 1u << 30;
    static constexpr uint32_t kPendingCapacity = 2048;
    // Outputs shorter than this are never noted; regions shorter than
    // kMinAddedLength never reach the ring.
    static constexpr uint32_t kMinNotedLength = 16;
    static constexpr uint32_t kMinAddedLength = 128;
    // Data this close to the ring size goes to the ring's start.
    static constexpr uint32_t kPlacementMargin = 1024;
    static constexpr uint32_t kDefaultMinLength = 4;
    static constexpr uint32_t kMaxMinLength = 32;
    static constexpr uint32_t kLengthSpan = 0x3FFFFE;  // maxLength - minLength
    static constexpr uint8_t kDefaultEscape1 = 3;
    static constexpr uint8_t kDefaultEscape2 = 0xC5;
    // The block type whose output enters the ring at once (audio).
    static constexpr uint32_t kImmediateBlockType = 1;
    // Result of expandMatches for damaged input.
    static constexpr int64_t kDamaged = -1;

    // The history of a model level: narrow at level 1, wide at level 2, none
    // (nullptr) at level 0. Throws std::bad_alloc when memory runs out.
    static std::unique_ptr<LongRangeHistory> forModelLevel(uint32_t modelLevel);

    // wide: 8-byte contexts (else 3-byte); ringSize in [kMinRingSize,
    // kMaxRingSize] (other sizes than the two above serve tests). Ring and
    // table start zeroed. Throws ConstructionError for a size outside that range and
    // std::bad_alloc when memory runs out.
    LongRangeHistory(bool wide, uint32_t ringSize);

    // minLength 1..32 (0 means 4); escapes:
    // e1 in the low byte, e2 in the high byte, 0 for the defaults 3 and 0xC5.
    void configureMatches(uint32_t minLength, bool aligned, uint16_t escapes);

    // Expands src[0, length) into dst, which holds dstCapacity bytes; src and
    // dst must not overlap. Returns the output length, 0 for an empty input,
    // or kDamaged when the history is still empty, a record's length bytes lie
    // beyond the input or the output would pass dstCapacity. Never writes at
    // or beyond dst + dstCapacity, never reads outside src[0, length) and the
    // ring.
    int64_t expandMatches(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t dstCapacity) const;

    // A finished sub-block's output (without a copied prefix) and its type:
    // audio output enters the ring at once; other output of 16 bytes or more
    // waits as a pending region until flushPending, growing the last region
    // when it starts where that one ends. data must stay valid and unchanged
    // until flushPending or dropPending.
    void noteOutput(const uint8_t* data, uint32_t length, uint32_t blockType);
    // Adds the pending regions in the order they were noted (the oldest first
    // once the list has wrapped) and empties the list. Run at each block end.
    void flushPending();
    // Forgets the pending regions without adding them (a block that failed).
    void dropPending();
    // Adds data (128 bytes or more; of a longer input only the last
    // ringSize bytes) to the ring and the table.
    void addToHistory(const uint8_t* data, uint32_t length);
    // Zeroes the ring's bytes; the table, write position and pending list stay.
    void clearRing();

    // The match source the table predicts for the position behind the k
    // bytes that end at end (which must be preceded by contextLength bytes).
    uint32_t predictedSource(const uint8_t* end) const {
        return positions_[wide_ ? wideHash(end) : narrowHash(end)];
    }
    // The ring offset of the word after the word at offset: a word that ends
    // at or beyond the ring size is followed by the ring's first word.
    uint32_t nextWordOffset(uint32_t offset) const { return offset + 4 >= ringSize_ ? 0 : offset + 4; }

    // Hashes of the context bytes before end: b[-3..-1], 17 bits; b[-8..-1], 21 bits.
    static uint32_t narrowHash(const uint8_t* end) {
        return ((uint32_t{end[-3]} & 0x0F) << 13) ^ (uint32_t{end[-2]} << 8) ^ end[-1];
    }
    static uint32_t wideHash(const uint8_t* end) {
        uint32_t d;
        uint32_t e;
        std::memcpy(&d, end - 4, 4);
        std::memcpy(&e, end - 8, 4);
        if constexpr (std::endian::native == std::endian::big) {
            d = __builtin_bswap32(d);
            e = __builtin_bswap32(e);
        }
        return (d ^ (d >> 13) ^ ((e ^ (e >> 15)) << 11)) & 0x1FFFFF;
    }

    bool wide() const { return wide_; }
    uint32_t contextLength() const { return wide_ ? 8 : 3; }
    uint32_t ringSize() const { return ringSize_; }
    uint32_t minLength() const { return minLength_; }
    uint32_t maxLength() const { return minLength_ + kLengthSpan; }
    bool aligned() const { return aligned_; }
    uint8_t escape1() const { return escape1_; }
    uint8_t escape2() const { return escape2_; }
    bool empty() const { return empty_; }
    uint32_t writePos() const { return writePos_; }
    uint32_t addedSinceRebuild() const { return addedSinceRebuild_; }
    uint32_t pendingCount() const { return pendingCount_; }
    bool pendingWrapped() const { return pendingWrapped_; }
    // The ring with its mirror bytes: ringSize + 8 bytes.
    std::span<const uint8_t> ring() const { return {ring_.data(), ring_.size()}; }

private:
    template <bool wide>
    void indexSpan(uint32_t begin, uint32_t end);
    void index(uint32_t begin, uint32_t end);
    void rebuild();

    bool wide_;
    uint32_t ringSize_;
    platform::ZeroedVector<uint32_t> positions_;
    platform::ZeroedVector<uint8_t> ring_;
    std::array<const uint8_t*, kPendingCapacity> pendingData_{};
    std::array<uint32_t, kPendingCapacity> pendingLength_{};
    uint32_t pendingCount_ = 0;
    bool pendingWrapped_ = false;
    uint32_t minLength_ = kDefaultMinLength;
    uint32_t addedSinceRebuild_ = 0;
    bool empty_ = true;
    uint32_t writePos_ = 0;
    uint8_t escape1_ = kDefaultEscape1;
    uint8_t escape2_ = kDefaultEscape2;
    bool aligned_ = false;
};

}  // namespace unqbz
