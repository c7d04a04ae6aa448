/*
 * Expands match records against a ring of earlier output and keeps that ring up to date. Expansion
 * only reads the ring and its hash table: a match finds its source by hashing the bytes just
 * written to the output. Finished output is either added at once or queued by pointer, so the
 * queue has to be flushed or dropped before those buffers are reused. Adding data writes the ring,
 * refreshes the mirror bytes and then indexes the new positions, or rebuilds the whole table once
 * enough has been added.
 */
#include "transforms/long_range.h"

#include <algorithm>
#include <cstring>

#include "platform/construction_error.h"

namespace unqbz {

std::unique_ptr<LongRangeHistory> LongRangeHistory::forModelLevel(uint32_t modelLevel) {
    if (modelLevel == 1) return std::make_unique<LongRangeHistory>(false, kNarrowRingSize);
    if (modelLevel == 2) return std::make_unique<LongRangeHistory>(true, kWideRingSize);
    return nullptr;
}

LongRangeHistory::LongRangeHistory(bool wide, uint32_t ringSize) : wide_(wide), ringSize_(ringSize) {
    if (ringSize < kMinRingSize || ringSize > kMaxRingSize) throw ConstructionError();
    positions_.resize(size_t{1} << (wide ? kWideTableBits : kNarrowTableBits));
    ring_.resize(size_t{ringSize} + kMirrorBytes);
}

void LongRangeHistory::configureMatches(uint32_t minLength, bool aligned, uint16_t escapes) {
    minLength_ = minLength != 0 ? minLength : kDefaultMinLength;
    aligned_ = aligned;
    // The value is tested as a whole: 0x0003 gives e1 = 3 and e2 = 0, not the default 0xC5.
    escape1_ = escapes != 0 ? static_cast<uint8_t>(escapes & 0xFF) : kDefaultEscape1;
    escape2_ = escapes != 0 ? static_cast<uint8_t>(escapes >> 8) : kDefaultEscape2;
}

int64_t LongRangeHistory::expandMatches(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t dstCapacity) const {
    if (length == 0) return 0;
    // A stream cannot ask for matches before anything was added; the output
    // it meant is unknown.
    if (empty_) [[unlikely]]
        return kDamaged;
    const uint32_t k = contextLength();
    const uint32_t head = std::min(length, k);
    if (head > dstCapacity) [[unlikely]]
        return kDamaged;
    // A match hashes the k bytes before dst + op, so they must exist before the first record is
    // decoded.
    std::memcpy(dst, src, head);
    if (length <= k) return length;

    uint32_t ip = k;
    uint32_t op = k;
    while (ip < length) {
        // Literal bytes up to the next escape1 go over in one piece.
        const auto* hit = static_cast<const uint8_t*>(std::memchr(src + ip, escape1_, length - ip));
        const uint32_t run = hit != nullptr ? static_cast<uint32_t>(hit - (src + ip)) : length - ip;
        if (run != 0) {
            // op never exceeds dstCapacity, so this subtraction cannot wrap.
            if (run > dstCapacity - op) [[unlikely]]
                return kDamaged;
            std::memcpy(dst + op, src + ip, run);
            ip += run;
            op += run;
            continue;
        }
        // Only e1 itself goes over as a literal, and the next byte is examined afresh: with the
        // default escapes, in 03 03 C5 05 the first 03 is a literal and the second opens a record.
        if (length - ip < 3 || src[ip + 1] != escape2_) {
            if (op >= dstCapacity) [[unlikely]]
                return kDamaged;
            dst[op++] = src[ip++];
            continue;
        }
        const uint32_t code = src[ip + 2];
        if (code == 0) {
            if (dstCapacity - op < 2) [[unlikely]]
                return kDamaged;
            dst[op] = escape1_;
            dst[op + 1] = escape2_;
            op += 2;
            // Filler bytes cut short by the end of the input are tolerated.
            ip = std::min(ip + (aligned_ ? 6u : 3u), length);
            continue;
        }
        uint32_t extra;
        uint32_t recordBytes;
        if (code < 0x80) {
            extra = code;
            recordBytes = 3;
        } else if (code < 0xC0) {
            if (length - ip < 4) [[unlikely]]
                return kDamaged;
            // With minLength 4, code 0x85 followed by 0x02 gives 5 + 64 x 2 = 133, hence 136 words
            // or 544 bytes.
            extra = (code & 0x3F) + 64 * uint32_t{src[ip + 3]};
            recordBytes = 4;
        } else {
            if (length - ip < 5) [[unlikely]]
                return kDamaged;
            extra = (code & 0x3F) + 64 * uint32_t{src[ip + 3]} + 16384 * uint32_t{src[ip + 4]};
            recordBytes = 5;
        }
        // 3 and 4 become 4, and 5 becomes 8.
        if (aligned_) recordBytes = (recordBytes + 3) & ~3u;
        // The lower bound takes effect for minLength 1 with extra 0, which would otherwise copy
        // nothing.
        const uint64_t words = std::max<uint64_t>(uint64_t{minLength_} - 1 + extra, 1);
        if (words * 4 > dstCapacity - op) [[unlikely]]
            return kDamaged;

        // The source: the ring position that followed the same context last.
        // Words run contiguously (the last one may read the mirror bytes)
        // until one ends at or beyond the ring size; the next starts at 0.
        uint32_t source = predictedSource(dst + op);
        uint64_t left = words;
        while (left != 0) {
            // Rounded up to whole words: with ringSize 16 and source 10 it is (6 + 3) / 4 = 2, the
            // words at 10 and 14. The second ends in two mirror bytes, and the next word starts at
            // 0, not 2. A source below ringSize gives at least 1, so the loop advances.
            const uint64_t untilWrap = (uint64_t{ringSize_} - source + 3) / 4;
            const uint64_t chunk = std::min(left, untilWrap);
            std::memcpy(dst + op, ring_.data() + source, chunk * 4);
            op += static_cast<uint32_t>(chunk * 4);
            left -= chunk;
            source = 0;
        }
        ip = length - ip < recordBytes ? length : ip + recordBytes;
    }
    return op;
}

void LongRangeHistory::noteOutput(const uint8_t* data, uint32_t length, uint32_t blockType) {
    if (blockType == kImmediateBlockType) {
        addToHistory(data, length);
        return;
    }
    // Tested before merging, so a short output is dropped even where it continues the last region,
    // and the output behind it starts a new entry.
    if (length < kMinNotedLength) return;
    if (pendingCount_ != 0) {
        const uint32_t last = pendingCount_ - 1;
        if (pendingData_[last] + pendingLength_[last] == data) {
            pendingLength_[last] += length;
            return;
        }
    }
    if (pendingCount_ == kPendingCapacity) {
        // The oldest entries are overwritten from index 0 on.
        pendingCount_ = 0;
        // From here on pendingCount_ is the next index to overwrite, not the number waiting. After
        // 2050 separate regions it is 2: the flush takes indexes 2 to 2047, then 0 and 1, and the
        // two oldest are lost.
        pendingWrapped_ = true;
    }
    pendingData_[pendingCount_] = data;
    pendingLength_[pendingCount_] = length;
    ++pendingCount_;
}

void LongRangeHistory::flushPending() {
    if (pendingWrapped_)
        for (uint32_t i = pendingCount_; i < kPendingCapacity; ++i) addToHistory(pendingData_[i], pendingLength_[i]);
    for (uint32_t i = 0; i < pendingCount_; ++i) addToHistory(pendingData_[i], pendingLength_[i]);
    dropPending();
}

void LongRangeHistory::dropPending() {
    pendingCount_ = 0;
    pendingWrapped_ = false;
}

void LongRangeHistory::addToHistory(const uint8_t* data, uint32_t length) {
    if (length < kMinAddedLength) return;
    // Data that exactly filled the ring left writePos_ equal to ringSize_.
    if (writePos_ >= ringSize_) writePos_ = 0;
    if (length > ringSize_) {
        data += length - ringSize_;
        length = ringSize_;
    }
    addedSinceRebuild_ += length;

    uint8_t* const ring = ring_.data();
    uint32_t spanBegin = 0;
    uint32_t spanEnd = 0;
    uint32_t wrappedEnd = 0;  // length of a span's part at the ring start
    if (length + kPlacementMargin >= ringSize_ || empty_) {
        std::memcpy(ring, data, length);
        writePos_ = length + kPlacementMargin < ringSize_ ? length : 0;
        spanEnd = length;
    } else if (length <= ringSize_ - writePos_) {
        std::memcpy(ring + writePos_, data, length);
        spanBegin = writePos_;
        spanEnd = writePos_ + length;
        writePos_ += length;
    } else {
        // With the narrow ring of 1572864 bytes, writePos_ 1572000 and length 2000, 864 bytes go
        // to the end and 1136 to the start.
        const uint32_t first = ringSize_ - writePos_;
        std::memcpy(ring + writePos_, data, first);
        std::memcpy(ring, data + first, length - first);
        spanBegin = writePos_;
        spanEnd = ringSize_;
        wrappedEnd = length - first;
        writePos_ = wrappedEnd;
    }
    std::memcpy(ring + ringSize_, ring, kMirrorBytes);

    if (uint64_t{addedSinceRebuild_} > 3 * uint64_t{ringSize_}) {
        rebuild();
    } else {
        index(spanBegin, spanEnd);
        // Indexed second, so the newer data at the ring start wins where hashes coincide.
        if (wrappedEnd != 0) index(0, wrappedEnd);
    }
    empty_ = false;
}

void LongRangeHistory::clearRing() { std::fill_n(ring_.begin(), ringSize_, uint8_t{0}); }

// Positions below k have no k bytes before them in the ring and are skipped.
template <bool wideContext>
void LongRangeHistory::indexSpan(uint32_t begin, uint32_t end) {
    const uint8_t* const ring = ring_.data();
    uint32_t* const positions = positions_.data();
    constexpr uint32_t k = wideContext ? 8 : 3;
    // Ascending order lets the latest position with a given hash stay. Since end is excluded, no
    // entry reaches ringSize.
    for (uint32_t p = std::max(begin, k); p < end; ++p)
        positions[wideContext ? wideHash(ring + p) : narrowHash(ring + p)] = p;
}

void LongRangeHistory::index(uint32_t begin, uint32_t end) {
    if (wide_)
        indexSpan<true>(begin, end);
    else
        indexSpan<false>(begin, end);
}

// The rebuilt table reflects ring order, not the age of the data.
void LongRangeHistory::rebuild() {
    // Without clearing, entries for contexts that have left the ring would survive.
    std::fill(positions_.begin(), positions_.end(), 0u);
    index(0, ringSize_);
    addedSinceRebuild_ = 0;
}

}  // namespace unqbz
