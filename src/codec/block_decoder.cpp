#include "codec/block_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/construction_error.h"
#include "transforms/columns.h"
#include "transforms/long_range.h"
#include "transforms/x86_filter.h"

namespace unqbz {

BlockDecoder::BlockDecoder(std::span<uint32_t> scratch, uint32_t modelLevel, uint32_t maxBlock, BitReader& headerBits,
                           LongRangeHistory* history)
    : modelLevel_(modelLevel),
      maxBlock_(maxBlock),
      headerBits_(&headerBits),
      scratchBytes_(reinterpret_cast<uint8_t*>(scratch.data())),
      scratchByteCount_(0),
      scratchOffset_(0),
      byteLzp_(scratch),
      audio_(modelLevel),
      image_(std::span<uint8_t>(reinterpret_cast<uint8_t*>(scratch.data()),
                                std::min<size_t>(scratch.size_bytes(), kImageWorkBytes))),
      history_(history) {
    if (modelLevel == 2) audioLzp_.emplace(scratch);
    if (modelLevel > 2 || scratch.size() < uint64_t{maxBlock_} + 64 || scratch.size() > 0xFFFFFFFFu / 4) throw ConstructionError();
    if (history != nullptr && (modelLevel == 0 || history->wide() != (modelLevel == 2))) throw ConstructionError();
    scratchByteCount_ = static_cast<uint32_t>(scratch.size() * 4);
    filter_ = makeBlockFilter(modelLevel, std::span<uint8_t>(scratchBytes_, scratchByteCount_));
    // Staged data starts behind the filter's tables, the sub-block LZP table
    // and the image work areas.
    scratchOffset_ = std::max({kLzpTableBytes, filter_->scratchNeeded(), kImageWorkBytes});
    if (scratchByteCount_ <= scratchOffset_) throw ConstructionError();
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
    failure_ = SubBlockFailure::damaged;
    uint64_t in = 0;
    uint32_t out = 0;
    uint32_t length = headerBits_->readBits(kLengthBits);
    for (;;) {
        if (in + length > srcLength || headerBits_->failed()) return 0;
        prefixLength_ = 0;
        const uint32_t coded = headerBits_->readBits(1);
        int64_t n;
        auto type = BlockType::filtered;
        if (coded != 0) {
            type = static_cast<BlockType>(headerBits_->readBits(3));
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

        const uint32_t next = headerBits_->readBits(kLengthBits);
        if (in != 0 && next == kEndMarker && !headerBits_->failed()) {
            if (history_ != nullptr) history_->flushPending();
            return out;
        }
        length = next;
    }
}

AheadResult BlockDecoder::decodeAhead(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                                      std::vector<AheadSubBlock>& subBlocks) {
    subBlocks.clear();
    ahead_ = true;
    deferring_ = false;
    const AheadResult result = walkAhead(src, srcLength, dst, dstCapacity, subBlocks);
    ahead_ = false;
    deferring_ = false;
    return result;
}

// walkSubBlocks with the long-range stage left out. out is where the next
// sub-block's output goes: its place in the block until deferring_, then
// right behind the output before it.
AheadResult BlockDecoder::walkAhead(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                                    std::vector<AheadSubBlock>& subBlocks) {
    ringFill_ = 0;
    failure_ = SubBlockFailure::damaged;
    const auto fail = [this] { return deferring_ ? AheadResult::again : AheadResult::failed; };
    uint64_t in = 0;
    uint32_t out = 0;
    uint32_t length = headerBits_->readBits(kLengthBits);
    for (;;) {
        if (in + length > srcLength || headerBits_->failed()) return fail();
        prefixLength_ = 0;
        current_ = AheadSubBlock{};
        const uint32_t coded = headerBits_->readBits(1);
        int64_t n;
        auto type = BlockType::filtered;
        if (coded != 0) {
            type = static_cast<BlockType>(headerBits_->readBits(3));
            n = decodeSubBlock(src + in, length, dst, out, dstCapacity, type);
            if (n < 0) return fail();
        } else {
            if (length > dstCapacity - out) return fail();
            if (length != 0) std::memcpy(dst + out, src + in, length);
            n = length;
            consumed_ = length;
            current_.need = length;
        }
        const uint32_t placedPrefix = deferring_ ? 0 : prefixLength_;
        current_.type = static_cast<uint32_t>(type);
        current_.start = out + placedPrefix;
        current_.length = static_cast<uint32_t>(n) - placedPrefix;
        current_.prefixLength = prefixLength_;
        subBlocks.push_back(current_);

        // Only exact ring references read the ring's places; deferred ones
        // only its fill count.
        if (ringFill_ == kRingCapacity) ringFill_ = 0;
        ringStart_[ringFill_] = out;
        ringLength_[ringFill_] = static_cast<uint32_t>(n);
        ++ringFill_;

        out += static_cast<uint32_t>(n);
        in += consumed_;
        if (current_.longRange) deferring_ = true;

        const uint32_t next = headerBits_->readBits(kLengthBits);
        if (in != 0 && next == kEndMarker && !headerBits_->failed()) return AheadResult::complete;
        length = next;
    }
}

uint32_t BlockDecoder::finishAhead(std::span<const AheadSubBlock> subBlocks, uint8_t* dst, uint8_t* spare,
                                   uint32_t dstCapacity, uint8_t*& output) {
    const auto firstMatches = std::find_if(subBlocks.begin(), subBlocks.end(),
                                           [](const AheadSubBlock& s) { return s.longRange; });
    const auto first = static_cast<size_t>(firstMatches - subBlocks.begin());
    // Without match records dst holds the block as decodeSubBlocks leaves it.
    uint8_t* const block = firstMatches == subBlocks.end() ? dst : spare;
    if (block == spare) std::memcpy(spare, dst, subBlocks[first].start);
    // Any decoder may finish a block walked ahead by another.
    failure_ = SubBlockFailure::damaged;
    const auto damaged = [this] {
        if (history_ != nullptr) history_->dropPending();
        return 0u;
    };

    ringFill_ = 0;
    uint32_t out = 0;
    for (size_t i = 0; i < subBlocks.size(); ++i) {
        const AheadSubBlock& s = subBlocks[i];
        uint32_t length = s.length;
        const uint32_t start = out + s.prefixLength;
        if (i > first) {
            if (s.ringPending) {
                if (s.ringIndex >= ringFill_ || s.prefixLength > ringLength_[s.ringIndex] ||
                    s.prefixLength > dstCapacity - out)
                    return damaged();
                if (s.prefixLength != 0) std::memcpy(block + out, block + ringStart_[s.ringIndex], s.prefixLength);
            }
            if (s.need > dstCapacity - start) return damaged();
        }
        if (i >= first) {
            if (s.longRange) {
                if (history_ == nullptr) return damaged();
                history_->configureMatches(s.lengthBase + 1, s.aligned, 0);
                const uint32_t capacity = std::min(scratchByteCount_, dstCapacity - start);
                const int64_t expanded = history_->expandMatches(dst + s.start, s.length, block + start, capacity);
                if (expanded < 0) return damaged();
                length = static_cast<uint32_t>(expanded);
            } else if (length != 0) {
                std::memcpy(block + start, dst + s.start, length);
            }
        }
        if (ringFill_ == kRingCapacity) ringFill_ = 0;
        ringStart_[ringFill_] = out;
        ringLength_[ringFill_] = s.prefixLength + length;
        ++ringFill_;
        if (history_ != nullptr) history_->noteOutput(block + start, length, s.type);
        out += s.prefixLength + length;
    }
    if (history_ != nullptr) history_->flushPending();
    output = block;
    return out;
}

int64_t BlockDecoder::decodeSubBlock(const uint8_t* src, uint32_t length, uint8_t* blockStart, uint32_t out,
                                     uint32_t dstCapacity, BlockType type) {
    consumed_ = length;
    prefixLength_ = 0;
    if (headerBits_->readBits(1) != 0 && !copyRingPrefix(blockStart, out, dstCapacity)) return -1;

    // A deferred ring reference puts nothing in dst.
    const uint32_t placedPrefix = deferring_ ? 0 : prefixLength_;
    const uint32_t start = out + placedPrefix;
    SubBlock sub{type, src, length, blockStart + start, dstCapacity - start};
    if ((type == BlockType::filtered || type == BlockType::x86) && headerBits_->readBits(1) != 0 && !runLzpPrePass(sub))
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
    if (produced < 0 || produced > sub.dstCapacity || headerBits_->failed()) return -1;
    if (ahead_) current_.need = neededRoom(type, sub, produced);
    if (!applyLongRange(sub, produced)) return -1;
    return produced + placedPrefix;
}

// Each decoder fails exactly when its output (or, for the types that check
// it first, its input) would pass the room it is given, and gives the same
// bytes with any room beyond that.
uint32_t BlockDecoder::neededRoom(BlockType type, const SubBlock& sub, int64_t produced) const {
    const auto output = static_cast<uint32_t>(produced);
    switch (type) {
        case BlockType::audio: return std::max(output, audioExtent_);
        case BlockType::text:
        case BlockType::lzp: return output;
        default: return std::max(output, sub.length);
    }
}

// A sub-block may start with a copy of the start of an earlier sub-block of
// this block: the index must be below the ring's fill count (which restarts
// at 0 when the ring is full) and the prefix inside that sub-block's output.
bool BlockDecoder::copyRingPrefix(uint8_t* blockStart, uint32_t out, uint32_t dstCapacity) {
    const uint32_t index = headerBits_->readBits(kRingIndexBits);
    const uint32_t prefix = headerBits_->readBits(kLengthBits);
    if (headerBits_->failed() || index >= ringFill_) return false;
    if (deferring_) {
        // The source's final output is not known yet: finishAhead copies it.
        current_.ringIndex = index;
        current_.ringPending = true;
        prefixLength_ = prefix;
        return true;
    }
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
    if (headerBits_->readBits(1) == 0) return true;
    const uint32_t aligned = headerBits_->readBits(1);
    const uint32_t lengthBase = headerBits_->readBits(5);
    if (headerBits_->failed() || history_ == nullptr) return false;
    if (ahead_) {
        current_.longRange = true;
        current_.aligned = aligned != 0;
        current_.lengthBase = lengthBase;
        return true;
    }
    history_->configureMatches(lengthBase + 1, aligned != 0, 0);
    const uint32_t capacity = std::min(scratchByteCount_, sub.dstCapacity);
    const int64_t expanded =
        history_->expandMatches(sub.dst, static_cast<uint32_t>(length), scratchBytes_, capacity);
    if (expanded < 0) return false;
    if (expanded != 0) std::memcpy(sub.dst, scratchBytes_, static_cast<size_t>(expanded));
    length = expanded;
    return true;
}

int64_t BlockDecoder::decodeFiltered(const SubBlock& sub) {
    return runFilter(sub.src, sub.length, sub.dst, sub.dstCapacity);
}

// The filter's report says how much it delta coded, which decoding does not
// need; what matters is whether it wrote every output byte.
int64_t BlockDecoder::runFilter(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t dstCapacity) {
    if (length > dstCapacity) return -1;
    const FilterResult result = filter_->decodeFiltered(src, length, dst);
    return result.written == length ? int64_t{length} : -1;
}

// Types without a decoder in this build: the block cannot be decoded.
int64_t BlockDecoder::decodeX86(const SubBlock& sub) {
    const bool staged = headerBits_->readBits(1) != 0;
    if (headerBits_->failed() || sub.length > sub.dstCapacity) return -1;
    if (!staged) {
        if (sub.length != 0) std::memcpy(sub.dst, sub.src, sub.length);
        unqbz::decodeX86(std::span<uint8_t>(sub.dst, sub.length));
        return sub.length;
    }
    // The copy goes behind the sub-block's input, which may itself be staged
    // at stagingArea() by the LZP pre-pass.
    if (sub.length > stagingCapacity() / 2) return -1;
    uint8_t* const copy = stagingArea() + sub.length;
    if (sub.length != 0) std::memcpy(copy, sub.src, sub.length);
    unqbz::decodeX86(std::span<uint8_t>(copy, sub.length));
    return decodeFiltered(SubBlock{sub.type, copy, sub.length, sub.dst, sub.dstCapacity});
}

// Column form below kColumnFormLimit or with a column count; the fixed layout
// otherwise, run-length decoded into scratch (its input is never there).
int64_t BlockDecoder::decodeColumns(const SubBlock& sub) {
    const uint32_t columnCount = headerBits_->readBits(kColumnCountBits);
    if (headerBits_->failed() || sub.length > sub.dstCapacity) return -1;
    const std::span<const uint8_t> src(sub.src, sub.length);
    if (columnCount != 0 || sub.length <= kColumnFormLimit) {
        unqbz::decodeColumns(src, std::span<uint8_t>(sub.dst, sub.length), columnCount);
        return sub.length;
    }
    return decodeFixedLayout(src, std::span<uint8_t>(scratchBytes_, scratchByteCount_),
                             std::span<uint8_t>(sub.dst, sub.dstCapacity));
}

int64_t BlockDecoder::decodeImage(const SubBlock& sub) {
    const uint32_t width = headerBits_->readBits(kImageWidthBits);
    if (headerBits_->failed() || sub.length > sub.dstCapacity) return -1;
    image_.decodeImage(std::span<const uint8_t>(sub.src, sub.length), std::span<uint8_t>(sub.dst, sub.length), width);
    return sub.length;
}

// Header fields: audioFormat (2), raw prefix length (6), audio output length
// (25), then, after decoding, the word-LZP flag (1), which only model level 2
// may set. The input holds the prefix and then the audio payload; the
// sub-block consumes the prefix and what the audio decoder took.
int64_t BlockDecoder::decodeAudio(const SubBlock& sub) {
    const uint32_t format = headerBits_->readBits(2);
    const uint32_t rawLength = headerBits_->readBits(6);
    const uint32_t audioLength = headerBits_->readBits(kLengthBits);
    if (headerBits_->failed() || sideReader_ == nullptr) return -1;
    if (rawLength > sub.length || rawLength > sub.dstCapacity || audioLength > sub.dstCapacity - rawLength) return -1;
    audioExtent_ = rawLength + audioLength;
    uint8_t* const audioOut = sub.dst + rawLength;
    const int64_t taken =
        audio_.decodeAudio(sub.src + rawLength, sub.length - rawLength, audioLength, audioOut, format, *sideReader_);
    if (taken < 0) return -1;
    if (rawLength != 0) std::memcpy(sub.dst, sub.src, rawLength);
    consumed_ = rawLength + static_cast<uint32_t>(taken);

    if (headerBits_->readBits(1) == 0) return int64_t{rawLength} + audioLength;
    if (!audioLzp_ || audioLength > stagingCapacity()) return -1;
    if (audioLength != 0) std::memcpy(stagingArea(), audioOut, audioLength);
    const int64_t expanded = audioLzp_->decodeWords(stagingArea(), audioLength, audioOut, sub.dstCapacity - rawLength);
    if (expanded < 0) return -1;
    return int64_t{rawLength} + expanded;
}

int64_t BlockDecoder::decodePlain(const SubBlock& sub) {
    if (sub.length > sub.dstCapacity) return -1;
    if (sub.length != 0) std::memcpy(sub.dst, sub.src, sub.length);
    return sub.length;
}

// The text transform works in two areas of scratch: the first at its start,
// the second 2 x maxBlock further on.
int64_t BlockDecoder::decodeText(const SubBlock& sub) {
    const uint32_t textFlags = headerBits_->readBits(TextTransform::kFlagBits);
    if (headerBits_->failed()) return -1;
    const size_t split = size_t{2} * maxBlock_;
    const std::span<uint8_t> scratchA(scratchBytes_, split);
    const std::span<uint8_t> scratchB(scratchBytes_ + split, scratchByteCount_ - split);
    DirectionalBitReader noSideData;
    DirectionalBitReader& side = sideReader_ != nullptr ? *sideReader_ : noSideData;
    const int64_t n = text_.decodeText(std::span<const uint8_t>(sub.src, sub.length),
                                       std::span<uint8_t>(sub.dst, sub.dstCapacity), textFlags, scratchA, scratchB, side);
    if (n == TextTransform::kUnsupported) failure_ = SubBlockFailure::unsupported;
    return n < 0 ? -1 : n;
}

int64_t BlockDecoder::decodeLzp(const SubBlock& sub) {
    return byteLzp_.decodeBytes(sub.src, sub.length, sub.dst, sub.dstCapacity);
}

}  // namespace unqbz
