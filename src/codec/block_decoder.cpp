#include "codec/block_decoder.h"

#include <algorithm>
#include <cstring>

#include "transforms/long_range.h"

namespace unqbz {

namespace {

// Staged data starts behind the sub-block LZP table and the image work areas.
uint32_t stagingOffset() {
    return std::max(BlockDecoder::kLzpTableBytes, BlockDecoder::kImageWorkBytes);
}

}  // namespace

BlockDecoder::BlockDecoder(std::span<uint32_t> scratch, uint32_t modelLevel, uint32_t maxBlock, BitReader& headerBits,
                           LongRangeHistory* history)
    : modelLevel_(modelLevel),
      maxBlock_(maxBlock),
      headerBits_(headerBits),
      scratchBytes_(reinterpret_cast<uint8_t*>(scratch.data())),
      scratchByteCount_(0),
      scratchOffset_(stagingOffset()),
      byteLzp_(scratch),
      history_(history) {
    if (modelLevel > 2 || scratch.size() < uint64_t{maxBlock_} + 64 || scratch.size() > 0xFFFFFFFFu / 4 ||
        scratch.size() * 4 <= scratchOffset_)
        throw -1;
    if (history != nullptr && (modelLevel == 0 || history->wide() != (modelLevel == 2))) throw -1;
    scratchByteCount_ = static_cast<uint32_t>(scratch.size() * 4);
}

BlockDecoder::~BlockDecoder() = default;

void BlockDecoder::wipeHistory() {
    if (history_ != nullptr) history_->clearRing();
}

uint32_t BlockDecoder::decodeSubBlocks(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity) {
    const uint32_t out = walkSubBlocks(src, srcLength, dst, dstCapacity);
    // The regions noted so far point into dst, which the caller reuses.
    if (out == 0 && history_ != nullptr) history_->dropPending();
    return out;
}

uint32_t BlockDecoder::walkSubBlocks(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity) {
    ringFill_ = 0;
    uint64_t in = 0;
    uint32_t out = 0;
    uint32_t length = headerBits_.readBits(kLengthBits);
    for (;;) {
        if (in + length > srcLength || headerBits_.failed()) return 0;
        prefixLength_ = 0;
        const uint32_t coded = headerBits_.readBits(1);
        int64_t n;
        auto type = BlockType::filtered;
        if (coded != 0) {
            type = static_cast<BlockType>(headerBits_.readBits(3));
            n = decodeSubBlock(src + in, length, dst, out, dstCapacity, type);
            if (n < 0) return 0;
        } else {
            if (length > dstCapacity - out) return 0;
            if (length != 0) std::memcpy(dst + out, src + in, length);
            n = length;
            consumed_ = length;
        }

        if (ringFill_ == kRingCapacity) ringFill_ = 0;
        ringStart_[ringFill_] = out;
        ringLength_[ringFill_] = static_cast<uint32_t>(n);
        ++ringFill_;
        // The history takes the sub-block's own output, not the copied prefix.
        if (history_ != nullptr)
            history_->noteOutput(dst + out + prefixLength_, static_cast<uint32_t>(n) - prefixLength_,
                                 static_cast<uint32_t>(type));

        out += static_cast<uint32_t>(n);
        in += consumed_;

        const uint32_t next = headerBits_.readBits(kLengthBits);
        if (in != 0 && next == kEndMarker && !headerBits_.failed()) {
            if (history_ != nullptr) history_->flushPending();
            return out;
        }
        length = next;
    }
}

int64_t BlockDecoder::decodeSubBlock(const uint8_t* src, uint32_t length, uint8_t* blockStart, uint32_t out,
                                     uint32_t dstCapacity, BlockType type) {
    consumed_ = length;
    prefixLength_ = 0;
    if (headerBits_.readBits(1) != 0 && !copyRingPrefix(blockStart, out, dstCapacity)) return -1;

    const uint32_t start = out + prefixLength_;
    SubBlock sub{type, src, length, blockStart + start, dstCapacity - start};
    if ((type == BlockType::filtered || type == BlockType::x86) && headerBits_.readBits(1) != 0 && !runLzpPrePass(sub))
        return -1;

    int64_t produced = -1;
    switch (type) {
        case BlockType::filtered: produced = decodeFiltered(sub); break;
        case BlockType::audio: produced = decodeAudio(sub); break;
        case BlockType::x86: produced = decodeX86(sub); break;
        case BlockType::columns: produced = decodeColumns(sub); break;
        case BlockType::text: produced = decodeText(sub); break;
        case BlockType::plain: produced = decodePlain(sub); break;
        case BlockType::lzp: produced = decodeLzp(sub); break;
        case BlockType::image: produced = decodeImage(sub); break;
    }
    if (produced < 0 || produced > sub.dstCapacity || headerBits_.failed()) return -1;
    if (!applyLongRange(sub, produced)) return -1;
    return produced + prefixLength_;
}

// A sub-block may start with a copy of the start of an earlier sub-block of
// this block: the index must be below the ring's fill count (which restarts
// at 0 when the ring is full) and the prefix inside that sub-block's output.
bool BlockDecoder::copyRingPrefix(uint8_t* blockStart, uint32_t out, uint32_t dstCapacity) {
    const uint32_t index = headerBits_.readBits(kRingIndexBits);
    const uint32_t prefix = headerBits_.readBits(kLengthBits);
    if (headerBits_.failed() || index >= ringFill_) return false;
    if (prefix > ringLength_[index] || prefix > dstCapacity - out) return false;
    // The source sub-block ends at or before out, so the ranges are disjoint.
    if (prefix != 0) std::memcpy(blockStart + out, blockStart + ringStart_[index], prefix);
    prefixLength_ = prefix;
    return true;
}

// Expands the sub-block's input into the staging area; the result may not be
// longer than the output room, since types 0 and 2 keep their length.
bool BlockDecoder::runLzpPrePass(SubBlock& sub) {
    const uint32_t capacity = std::min(stagingCapacity(), sub.dstCapacity);
    const int64_t expanded = byteLzp_.decodeBytes(sub.src, sub.length, stagingArea(), capacity);
    if (expanded < 0 || expanded > capacity) return false;
    sub.src = stagingArea();
    sub.length = static_cast<uint32_t>(expanded);
    return true;
}

// At model levels 1 and 2 every coded sub-block carries a flag saying whether
// its output holds long-range match records. They are expanded into the start
// of scratch (free once the type decoder is done) and copied back.
bool BlockDecoder::applyLongRange(SubBlock& sub, int64_t& length) {
    if (modelLevel_ == 0) return true;
    if (headerBits_.readBits(1) == 0) return true;
    const uint32_t aligned = headerBits_.readBits(1);
    const uint32_t lengthBase = headerBits_.readBits(5);
    if (headerBits_.failed() || history_ == nullptr) return false;
    history_->configureMatches(lengthBase + 1, aligned != 0, 0);
    const uint32_t capacity = std::min(scratchByteCount_, sub.dstCapacity);
    const int64_t expanded =
        history_->expandMatches(sub.dst, static_cast<uint32_t>(length), scratchBytes_, capacity);
    if (expanded < 0) return false;
    if (expanded != 0) std::memcpy(sub.dst, scratchBytes_, static_cast<size_t>(expanded));
    length = expanded;
    return true;
}

// Types without a decoder in this build: the block cannot be decoded.
int64_t BlockDecoder::decodeFiltered(const SubBlock&) { return -1; }
int64_t BlockDecoder::decodeAudio(const SubBlock&) { return -1; }
int64_t BlockDecoder::decodeX86(const SubBlock&) { return -1; }
int64_t BlockDecoder::decodeColumns(const SubBlock&) { return -1; }
int64_t BlockDecoder::decodeText(const SubBlock&) { return -1; }
int64_t BlockDecoder::decodeImage(const SubBlock&) { return -1; }

int64_t BlockDecoder::decodePlain(const SubBlock& sub) {
    if (sub.length > sub.dstCapacity) return -1;
    if (sub.length != 0) std::memcpy(sub.dst, sub.src, sub.length);
    return sub.length;
}

int64_t BlockDecoder::decodeLzp(const SubBlock& sub) {
    return byteLzp_.decodeBytes(sub.src, sub.length, sub.dst, sub.dstCapacity);
}

}  // namespace unqbz
