/*
 * Decodes a stream of blocks one at a time: the framer reads a block's fields and bytes into two
 * buffers, an optional digest is checked over the coded form, and the stages turn it into output.
 * Each stage reads one buffer and writes the other, so the current and other pointers swap along
 * the way, while the side data waits at the end of one of them. The framer's size model, range
 * coder and check state carry over from block to block, so blocks must be read in order, after
 * begin and until the zero length, when verifyEnd compares the check state.
 */
#include "codec/solid_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "codec/inverse_bwt.h"
#include "entropy/integer_codes.h"
#include "platform/construction_error.h"
#include "platform/secret_memory.h"
#include "transforms/long_range.h"

namespace unqbz {

namespace {

// Nibble table of the check value; entry 13 maps to 13 (not 11), as the
// stored values require.
constexpr std::array<uint8_t, 16> kRevNibble = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 13, 7, 15};

// k must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
uint32_t rotateLeft(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

void putLittleEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Nibble k moves to place 7 - k and is mapped through the table on the way: 0x12 gives 4 in the
// top nibble and 8 in the next, so 0x48000000.
uint32_t SolidDecoder::rev(uint32_t x) {
    uint32_t result = 0;
    for (unsigned k = 0; k < 8; ++k) result |= uint32_t{kRevNibble[(x >> (4 * k)) & 0xF]} << (4 * (7 - k));
    return result;
}

// Folds the inverted top 9 bits of state into its low 9 bits, rotates by 7 and adds the block's
// fields, wrapping modulo 2^32. From state 0x10FF7F with n = 100, no side data and primary 1: s =
// 0x10FE80, rotated 0x087F4000, plus 0x80000064 gives 0x887F4064.
uint32_t SolidDecoder::nextCheckState(uint32_t state, uint32_t n, uint32_t sideLength, uint32_t primary) {
    const uint32_t s = state ^ (~state >> 23);
    return ((n + sideLength) ^ rev(primary)) + rotateLeft(s, 7);
}

SolidDecoder::SolidDecoder(uint32_t maxBlock, uint32_t modelLevel, Stream& stream, Checksum* dataCheck)
    : maxBlock_(maxBlock), modelLevel_(modelLevel), dataCheck_(dataCheck) {
    // The upper bound is also the longest block the post-BWT code covers, and it keeps the length
    // sums returned as int32_t positive.
    if (maxBlock < kMinMaxBlock || maxBlock > kMaxMaxBlock || modelLevel > 2) throw ConstructionError();
    // A frame stores its digest in a fixed array of this size.
    if (dataCheck != nullptr && dataCheck->digestLength() > kMaxDigestLength) throw ConstructionError();
    // std::bad_alloc when memory runs out.
    framer_ = std::make_unique<BlockFramer>(maxBlock, stream, dataCheck != nullptr ? dataCheck->digestLength() : 0);
    // Beyond bufferSize, room for the inverse BWT's staging. Small pages, as
    // for the links (BlockStages).
    const size_t physical = size_t{maxBlock} + std::max(kBufferSlack, kInverseBwtSlack);
    bufferA_ = platform::LargeBuffer<uint8_t>(physical, platform::Pages::small);
    bufferB_ = platform::LargeBuffer<uint8_t>(physical, platform::Pages::small);
    history_ = LongRangeHistory::forModelLevel(modelLevel);
    // The stages receive a plain pointer to the history and a reference to the header bits, so the
    // history has to exist first and both must stay in place.
    stages_ = std::make_unique<BlockStages>(maxBlock, modelLevel, headerBits_, history_.get());
    current_ = bufferA_.data();
    other_ = bufferB_.data();
    output_ = current_;
}

// The work is done in the body because the buffers and links are still allocated here; they are
// freed only afterwards, with the members.
SolidDecoder::~SolidDecoder() {
    if (!secret_) return;
    for (platform::SecretRegion& r : secretRegions_) r.release();
    wipe();
}

// Registering the addresses once is enough: the block buffers are allocated in the constructor,
// and later swaps exchange only the pointers to them.
void SolidDecoder::keepSecret() {
    secret_ = true;
    secretRegions_[0].cover(bufferA_.data(), bufferA_.size());
    secretRegions_[1].cover(bufferB_.data(), bufferB_.size());
    secretRegions_[2].cover(stages_->links(), stages_->linkBytes());
}

int SolidDecoder::begin() { return framer_->begin(); }

uint32_t SolidDecoder::checkState() const { return framer_->checkState(); }

BlockDecoder& SolidDecoder::blockDecoder() { return stages_->blockDecoder(); }

int32_t SolidDecoder::decodeBlock(bool headerOnly) {
    BlockFrame frame;
    const int32_t framed = framer_->readFrame(frame, headerBits_, current_, other_);
    if (framed <= 0) return framed;
    const uint8_t* payload = frame.payloadLength != 0 ? other_ : current_;
    // The digest covers the coded bytes, so it has to be checked before decodeToSubBlocks
    // overwrites the buffers.
    if (dataCheck_ != nullptr && !stages_->digestMatches(*dataCheck_, frame, headerBits_, current_, payload))
        return kDigestMismatch;
    // The block counts as read: the check state has already advanced, but output() is unchanged. A
    // stored block has payloadLength 0, so n = 1000 with 20 bytes of side data gives 1020.
    if (headerOnly) return static_cast<int32_t>(frame.n + frame.payloadLength + frame.sideLength);

    uint32_t n = 0;
    // current_ and other_ are passed by reference and may come back exchanged, so pointers taken
    // from them earlier, such as payload, no longer tell which buffer holds what.
    if (const int32_t result = stages_->decodeToSubBlocks(frame, current_, other_, bufferA_.size(), n, nullptr);
        result != 0)
        return result;
    if (framer_->streamFailed()) return kCorrupt;
    stages_->attachBlock(frame, headerBits_, current_);

    // The dispatcher reads the block from current and the side data from
    // current's [maxBlock - sideLength, maxBlock); other takes the output.
    BlockDecoder& dispatch = stages_->blockDecoder();
    const uint32_t m = dispatch.decodeSubBlocks(current_, n, other_, bufferSize());
    if (m == 0) return dispatch.failure() == SubBlockFailure::unsupported ? kUnsupported : kSubBlocksFailed;
    // The dispatcher wrote into other_, so the swap makes that the current buffer. The output
    // lasts until the next decodeBlock, which reuses both buffers.
    std::swap(current_, other_);
    output_ = current_;
    return static_cast<int32_t>(m);
}

int SolidDecoder::verifyEnd() { return framer_->verifyEnd(); }

void SolidDecoder::wipe() {
    platform::scrubMemory(bufferA_.data(), bufferA_.size());
    platform::scrubMemory(bufferB_.data(), bufferB_.size());
    platform::scrubMemory(stages_->links(), stages_->linkBytes());
    headerBits_.wipe();
    stages_->blockDecoder().wipeHistory();
}

// ------------------------------------------------------------------ framing

BlockFramer::BlockFramer(uint32_t maxBlock, Stream& stream, uint32_t digestLength)
    : maxBlock_(maxBlock), stream_(stream), digestLength_(digestLength), sizeModel_(&coder_) {
    if (digestLength > SolidDecoder::kMaxDigestLength) throw ConstructionError();
}

// Must run before the first readFrame, since it sizes the model that decodes the payload and side
// lengths and seeds the check state, for example 0x10FF7F for maxBlock 0xFFFFF.
int BlockFramer::begin() {
    if (sizeModel_.resize(bitLength(maxBlock_)) != 0) return -1;
    checkState_ = SolidDecoder::initialCheckState(maxBlock_);
    return 0;
}

bool BlockFramer::streamFailed() { return stream_.error() != 0; }

// The low 6 bits of the first byte are the leading digits: 0x05 is 5, and 0x41 0x00 is 256. Three
// extra bytes give 30 bits at most, so nothing overflows. Read errors are left to the caller to
// test.
uint32_t BlockFramer::readLength() {
    const uint32_t first = stream_.readByte();
    uint32_t value = first & 0x3F;
    for (uint32_t i = 0; i < (first >> 6); ++i) value = (value << 8) | stream_.readByte();
    return value;
}

// A length of 0 succeeds without touching the stream, which covers a missing digest and empty side
// data; a short read fails.
bool BlockFramer::readExactly(uint8_t* destination, uint32_t n) {
    if (n == 0) return true;
    return stream_.read(destination, n) == n && !streamFailed();
}

int32_t BlockFramer::readFrame(BlockFrame& frame, BitReader& headerBits, uint8_t* current, uint8_t* other) {
    const uint32_t n = readLength();
    // A length that could not be read is a read error, not the end of the stream.
    if (streamFailed()) return SolidDecoder::kCorrupt;
    if (n == 0) return SolidDecoder::kEnd;
    // The coder's error flag is tested here as left by earlier blocks; its stream is null until
    // the first startDecoding.
    if (coder_.error() || (coder_.stream() != nullptr && coder_.stream()->error() != 0)) return SolidDecoder::kCorrupt;
    if (n > maxBlock_) return SolidDecoder::kCorrupt;

    coder_.startDecoding(stream_);
    const uint32_t primary = decodeUniform(coder_, n);
    const uint32_t headerBitCount = decodeWidthValue(coder_, 20);
    headerBits.resetBits();
    uint8_t* bits = headerBits.reserveBits(headerBitCount);
    if (headerBits.failed()) return SolidDecoder::kHeaderBitsFailed;
    decodeBitString(coder_, bits, headerBitCount);
    const uint32_t lzpMode = decodeUniform(coder_, 3);
    // The parameter is present in the stream only for mode 2. Otherwise it is 0, and that 0 also
    // enters the digest.
    const uint32_t lzpParam = lzpMode == 2 ? decodeUniform(coder_, 16) : 0;
    const uint32_t payloadLength = decodeModelWidthValue(sizeModel_);
    const uint32_t sideLength = decodeModelWidthValue(sizeModel_);
    // One test covers all the range-coded fields, before the lengths among them are used to place
    // data.
    if (coder_.error() || streamFailed()) return SolidDecoder::kCorrupt;

    // The payload goes to other, the side data to the end of current's first
    // maxBlock bytes, behind the block.
    const uint32_t bufferSize = maxBlock_ + SolidDecoder::kBufferSlack;
    // The payload has other to itself and may use the slack, but the side data shares current with
    // the block. With maxBlock 1048575 and n = 1000000, at most 48575 bytes of side data fit.
    if (payloadLength > bufferSize || sideLength > maxBlock_ || sideLength > maxBlock_ - n)
        return SolidDecoder::kCorrupt;

    if (!readExactly(frame.storedDigest.data(), digestLength_)) return SolidDecoder::kCorrupt;

    // Stored BWT bytes go straight to current, where decodeSymbols would otherwise put them, so
    // the later stages need not tell the two cases apart.
    uint8_t* payload = payloadLength != 0 ? other : current;
    const uint32_t payloadBytes = payloadLength != 0 ? payloadLength : n;
    if (!readExactly(payload, payloadBytes)) return SolidDecoder::kCorrupt;
    uint8_t* const side = current + (maxBlock_ - sideLength);
    if (!readExactly(side, sideLength)) return SolidDecoder::kCorrupt;

    // Advances only once the whole block has been read, so a failed frame leaves the check state
    // as it was.
    checkState_ = SolidDecoder::nextCheckState(checkState_, n, sideLength, primary);
    frame.n = n;
    frame.primary = primary;
    frame.headerBitCount = headerBitCount;
    frame.lzpMode = lzpMode;
    frame.lzpParam = lzpParam;
    frame.payloadLength = payloadLength;
    frame.sideLength = sideLength;
    return static_cast<int32_t>(n);
}

int BlockFramer::verifyEnd() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | stream_.readByte();
    if (streamFailed()) return -1;
    return value == checkState_ ? 0 : -1;
}

// ------------------------------------------------------------------ stages

BlockStages::BlockStages(uint32_t maxBlock, uint32_t modelLevel, BitReader& headerBits, LongRangeHistory* history)
    : maxBlock_(maxBlock) {
    // Small pages: where fresh huge pages are slow to fault in (virtual
    // machines that hand freed memory back to their host: several times
    // slower) that costs more than the walk gains from fewer TLB misses.
    links_ = platform::LargeBuffer<uint32_t>(size_t{maxBlock} + SolidDecoder::kLinkSlack, platform::Pages::small);
    // The LZP decoder, the inverse BWT and the dispatcher all work in the same links, so the
    // stages of one instance must run one after another, and the links must not be reallocated.
    hashedLzp_ = std::make_unique<HashedLzpDecoder>(std::span<uint32_t>(links_), maxBlock);
    postBwt_ = std::make_unique<PostBwtDecoder>();
    inverseBwt_ = std::make_unique<InverseBwt>(maxBlock);
    blockDecoder_ = std::make_unique<BlockDecoder>(std::span<uint32_t>(links_), modelLevel, maxBlock, headerBits, history);
}

// The order of the updates is part of the format: the side data is hashed before the payload,
// although it follows it in the stream. Header bits count as whole bytes, so 20 bits add 3.
bool BlockStages::digestMatches(Checksum& check, const BlockFrame& frame, const BitReader& headerBits,
                                const uint8_t* current, const uint8_t* payload) const {
    std::array<uint8_t, 6> fields{};
    putLittleEndian32(fields.data(), frame.primary);
    fields[4] = static_cast<uint8_t>(frame.lzpMode);
    fields[5] = static_cast<uint8_t>(frame.lzpParam);
    check.reset();
    check.update(fields.data(), fields.size());
    check.update(headerBits.bytes(), (size_t{frame.headerBitCount} + 7) / 8);
    check.update(current + (maxBlock_ - frame.sideLength), frame.sideLength);
    check.update(payload, frame.payloadLength != 0 ? frame.payloadLength : frame.n);
    const uint8_t* digest = check.finish();
    return std::memcmp(digest, frame.storedDigest.data(), check.digestLength()) == 0;
}

// Room a stage may fill in buffer: the buffer that holds the side data can
// only take a block that stops short of it.
uint32_t BlockStages::capacityOf(const uint8_t* buffer, const uint8_t* sideBuffer, uint32_t sideLength) const {
    // With maxBlock 1048575 and 1000 bytes of side data this gives 1047575; the buffer without
    // side data offers 1052735.
    if (buffer == sideBuffer && sideLength != 0) return maxBlock_ - sideLength;
    return maxBlock_ + SolidDecoder::kBufferSlack;
}

int32_t BlockStages::decodeToSubBlocks(const BlockFrame& frame, uint8_t*& current, uint8_t*& other, size_t bufferBytes,
                                       uint32_t& length, TaskRunner* runner) {
    uint32_t n = frame.n;
    const uint32_t sideLength = frame.sideLength;
    if (frame.payloadLength != 0) {
        // Both readers cover the same payload bytes in other: the range coder takes its bytes
        // through the memory stream, while rawBits reads bits directly.
        MemoryStream symbols;
        symbols.attach(other, frame.payloadLength);
        DirectionalBitReader rawBits;
        rawBits.attach(other, frame.payloadLength, true);
        RangeDecoder symbolCoder;
        symbolCoder.startDecoding(symbols);
        if (postBwt_->decodeSymbols(current, n, symbolCoder, rawBits) != n) return SolidDecoder::kCorrupt;
    }

    // current may serve as the walk's staging room up to the side data.
    const auto room = static_cast<uint32_t>(sideLength != 0 ? maxBlock_ - sideLength : bufferBytes);
    const int inverted =
        runner != nullptr
            ? inverseBwt_->run(current, n, room, other, static_cast<uint32_t>(bufferBytes), links_.data(), frame.primary,
                               *runner)
            : inverseBwt_->run(current, n, room, other, links_.data(), frame.primary);
    if (inverted != 0) return SolidDecoder::kBadPrimary;
    // Remembers which buffer holds the side data, because the swaps from here on move the block
    // but not the side data.
    uint8_t* const sideBuffer = current;
    std::swap(current, other);

    if (frame.lzpMode != 0) {
        const uint32_t currentCapacity = capacityOf(current, sideBuffer, sideLength);
        const uint32_t otherCapacity = capacityOf(other, sideBuffer, sideLength);
        uint8_t* result = hashedLzp_->runLzpPasses(frame.lzpMode, frame.lzpParam, std::span<uint8_t>(current, currentCapacity),
                                                   std::span<uint8_t>(other, otherCapacity), n);
        if (result == nullptr) return SolidDecoder::kCorrupt;
        // The passes may finish in either buffer; the swap makes current the one that holds the
        // result.
        if (result != current) std::swap(current, other);
    }

    // The dispatcher reads the block from current and the side data from
    // current's [maxBlock - sideLength, maxBlock); other takes the output.
    if (sideLength != 0) {
        // readFrame checked this for the coded length; it is tested again for the length after the
        // LZP passes, as a longer block would overlap the side data's place.
        if (n > maxBlock_ - sideLength) return SolidDecoder::kCorrupt;
        if (current != sideBuffer) {
            // Block and side data must end up in one buffer, so the shorter is copied: with n =
            // 1000 and 300 bytes of side data, the side data moves; with n = 200, the block moves
            // back beside it and the pointers swap.
            if (sideLength < n) {
                std::memcpy(current + (maxBlock_ - sideLength), other + (maxBlock_ - sideLength), sideLength);
            } else {
                std::memcpy(other, current, n);
                std::swap(current, other);
            }
        }
    }
    length = n;
    return 0;
}

// Call after decodeToSubBlocks, which settles the buffer that holds the side data, and before
// decodeSubBlocks. The reader is a member because the dispatcher is given its address.
void BlockStages::attachBlock(const BlockFrame& frame, BitReader& headerBits, const uint8_t* current) {
    sideReader_.attach(current + (maxBlock_ - frame.sideLength), frame.sideLength, true);
    blockDecoder_->setSideReader(&sideReader_);
    blockDecoder_->setHeaderBits(headerBits);
}

}  // namespace unqbz
