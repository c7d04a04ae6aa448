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

uint32_t rotateLeft(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

void putLittleEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t SolidDecoder::rev(uint32_t x) {
    uint32_t result = 0;
    for (unsigned k = 0; k < 8; ++k) result |= uint32_t{kRevNibble[(x >> (4 * k)) & 0xF]} << (4 * (7 - k));
    return result;
}

uint32_t SolidDecoder::nextCheckState(uint32_t state, uint32_t n, uint32_t sideLength, uint32_t primary) {
    const uint32_t s = state ^ (~state >> 23);
    return ((n + sideLength) ^ rev(primary)) + rotateLeft(s, 7);
}

SolidDecoder::SolidDecoder(uint32_t maxBlock, uint32_t modelLevel, Stream& stream, Checksum* dataCheck)
    : maxBlock_(maxBlock), modelLevel_(modelLevel), stream_(stream), dataCheck_(dataCheck), sizeModel_(&coder_) {
    if (maxBlock < kMinMaxBlock || maxBlock > kMaxMaxBlock || modelLevel > 2) throw ConstructionError();
    if (dataCheck != nullptr && dataCheck->digestLength() > kMaxDigestLength) throw ConstructionError();
    // std::bad_alloc when memory runs out.
    links_ = platform::LargeBuffer<uint32_t>(size_t{maxBlock} + kLinkSlack);
    // Beyond bufferSize, room for the inverse BWT's staging.
    const size_t physical = size_t{maxBlock} + std::max(kBufferSlack, kInverseBwtSlack);
    bufferA_ = platform::LargeBuffer<uint8_t>(physical);
    bufferB_ = platform::LargeBuffer<uint8_t>(physical);
    hashedLzp_ = std::make_unique<HashedLzpDecoder>(std::span<uint32_t>(links_), maxBlock);
    postBwt_ = std::make_unique<PostBwtDecoder>();
    inverseBwt_ = std::make_unique<InverseBwt>(maxBlock);
    history_ = LongRangeHistory::forModelLevel(modelLevel);
    blockDecoder_ =
        std::make_unique<BlockDecoder>(std::span<uint32_t>(links_), modelLevel, maxBlock, headerBits_, history_.get());
    current_ = bufferA_.data();
    other_ = bufferB_.data();
    output_ = current_;
}

SolidDecoder::~SolidDecoder() {
    if (!secret_) return;
    for (platform::SecretRegion& r : secretRegions_) r.release();
    wipe();
}

void SolidDecoder::keepSecret() {
    secret_ = true;
    secretRegions_[0].cover(bufferA_.data(), bufferA_.size());
    secretRegions_[1].cover(bufferB_.data(), bufferB_.size());
    secretRegions_[2].cover(links_.data(), links_.size() * sizeof(uint32_t));
}

int SolidDecoder::begin() {
    if (sizeModel_.resize(bitLength(maxBlock_)) != 0) return -1;
    checkState_ = initialCheckState(maxBlock_);
    return 0;
}

bool SolidDecoder::streamFailed() { return stream_.error() != 0; }

uint32_t SolidDecoder::readLength() {
    const uint32_t first = stream_.readByte();
    uint32_t value = first & 0x3F;
    for (uint32_t i = 0; i < (first >> 6); ++i) value = (value << 8) | stream_.readByte();
    return value;
}

bool SolidDecoder::readExactly(uint8_t* destination, uint32_t n) {
    if (n == 0) return true;
    return stream_.read(destination, n) == n && !streamFailed();
}

// Room a stage may fill in buffer: the buffer that holds the side data can
// only take a block that stops short of it.
uint32_t SolidDecoder::capacityOf(const uint8_t* buffer, const uint8_t* sideBuffer, uint32_t sideLength) const {
    if (buffer == sideBuffer && sideLength != 0) return maxBlock_ - sideLength;
    return bufferSize();
}

bool SolidDecoder::digestMatches(const uint8_t* stored, uint32_t primary, uint32_t lzpMode, uint32_t lzpParam,
                                 uint32_t headerBitCount, const uint8_t* payload, uint32_t payloadBytes,
                                 uint32_t sideLength) {
    std::array<uint8_t, 6> fields{};
    putLittleEndian32(fields.data(), primary);
    fields[4] = static_cast<uint8_t>(lzpMode);
    fields[5] = static_cast<uint8_t>(lzpParam);
    dataCheck_->reset();
    dataCheck_->update(fields.data(), fields.size());
    dataCheck_->update(headerBits_.bytes(), (size_t{headerBitCount} + 7) / 8);
    dataCheck_->update(current_ + (maxBlock_ - sideLength), sideLength);
    dataCheck_->update(payload, payloadBytes);
    const uint8_t* digest = dataCheck_->finish();
    return std::memcmp(digest, stored, dataCheck_->digestLength()) == 0;
}

int32_t SolidDecoder::decodeBlock(bool headerOnly) {
    uint32_t n = readLength();
    // A length that could not be read is a read error, not the end of the stream.
    if (streamFailed()) return kCorrupt;
    if (n == 0) return kEnd;
    if (coder_.error() || (coder_.stream() != nullptr && coder_.stream()->error() != 0)) return kCorrupt;
    if (n > maxBlock_) return kCorrupt;

    coder_.startDecoding(stream_);
    const uint32_t primary = decodeUniform(coder_, n);
    const uint32_t headerBitCount = decodeWidthValue(coder_, 20);
    headerBits_.resetBits();
    uint8_t* bits = headerBits_.reserveBits(headerBitCount);
    if (headerBits_.failed()) return kHeaderBitsFailed;
    decodeBitString(coder_, bits, headerBitCount);
    const uint32_t lzpMode = decodeUniform(coder_, 3);
    const uint32_t lzpParam = lzpMode == 2 ? decodeUniform(coder_, 16) : 0;
    const uint32_t payloadLength = decodeModelWidthValue(sizeModel_);
    const uint32_t sideLength = decodeModelWidthValue(sizeModel_);
    if (coder_.error() || streamFailed()) return kCorrupt;

    // The payload goes to other, the side data to the end of current's first
    // maxBlock bytes, behind the block.
    if (payloadLength > bufferSize() || sideLength > maxBlock_ || sideLength > maxBlock_ - n) return kCorrupt;

    std::array<uint8_t, kMaxDigestLength> stored{};
    const uint32_t digestLength = dataCheck_ != nullptr ? dataCheck_->digestLength() : 0;
    if (!readExactly(stored.data(), digestLength)) return kCorrupt;

    uint8_t* payload = payloadLength != 0 ? other_ : current_;
    const uint32_t payloadBytes = payloadLength != 0 ? payloadLength : n;
    if (!readExactly(payload, payloadBytes)) return kCorrupt;
    uint8_t* const side = current_ + (maxBlock_ - sideLength);
    if (!readExactly(side, sideLength)) return kCorrupt;

    checkState_ = nextCheckState(checkState_, n, sideLength, primary);

    if (dataCheck_ != nullptr &&
        !digestMatches(stored.data(), primary, lzpMode, lzpParam, headerBitCount, payload, payloadBytes, sideLength))
        return kDigestMismatch;

    if (headerOnly) return static_cast<int32_t>(n + payloadLength + sideLength);

    if (payloadLength != 0) {
        MemoryStream symbols;
        symbols.attach(other_, payloadLength);
        DirectionalBitReader rawBits;
        rawBits.attach(other_, payloadLength, true);
        RangeDecoder symbolCoder;
        symbolCoder.startDecoding(symbols);
        if (postBwt_->decodeSymbols(current_, n, symbolCoder, rawBits) != n) return kCorrupt;
    }

    // current may serve as the walk's staging room up to the side data.
    const auto room = static_cast<uint32_t>(sideLength != 0 ? maxBlock_ - sideLength : bufferA_.size());
    if (inverseBwt_->run(current_, n, room, other_, links_.data(), primary) != 0) return kBadPrimary;
    uint8_t* const sideBuffer = current_;
    std::swap(current_, other_);

    if (lzpMode != 0) {
        const uint32_t currentCapacity = capacityOf(current_, sideBuffer, sideLength);
        const uint32_t otherCapacity = capacityOf(other_, sideBuffer, sideLength);
        uint8_t* result = hashedLzp_->runLzpPasses(lzpMode, lzpParam, std::span<uint8_t>(current_, currentCapacity),
                                                   std::span<uint8_t>(other_, otherCapacity), n);
        if (result == nullptr) return kCorrupt;
        if (result != current_) std::swap(current_, other_);
    }

    // The dispatcher reads the block from current and the side data from
    // current's [maxBlock - sideLength, maxBlock); other takes the output.
    if (sideLength != 0) {
        if (n > maxBlock_ - sideLength) return kCorrupt;
        if (current_ != sideBuffer) {
            if (sideLength < n) {
                std::memcpy(current_ + (maxBlock_ - sideLength), other_ + (maxBlock_ - sideLength), sideLength);
            } else {
                std::memcpy(other_, current_, n);
                std::swap(current_, other_);
            }
        }
    }

    sideReader_.attach(current_ + (maxBlock_ - sideLength), sideLength, true);
    if (streamFailed()) return kCorrupt;
    blockDecoder_->setSideReader(&sideReader_);

    const uint32_t m = blockDecoder_->decodeSubBlocks(current_, n, other_, bufferSize());
    if (m == 0) return blockDecoder_->failure() == SubBlockFailure::unsupported ? kUnsupported : kSubBlocksFailed;
    std::swap(current_, other_);
    output_ = current_;
    return static_cast<int32_t>(m);
}

int SolidDecoder::verifyEnd() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | stream_.readByte();
    if (streamFailed()) return -1;
    return value == checkState_ ? 0 : -1;
}

void SolidDecoder::wipe() {
    platform::scrubMemory(bufferA_.data(), bufferA_.size());
    platform::scrubMemory(bufferB_.data(), bufferB_.size());
    platform::scrubMemory(links_.data(), links_.size() * sizeof(uint32_t));
    const uint32_t capacity = headerBits_.capacity();
    headerBits_.resetBits();
    uint8_t* bits = headerBits_.reserveBits(capacity * 8);
    platform::scrubMemory(bits, capacity);
    headerBits_.resetBits();
    blockDecoder_->wipeHistory();
}

}  // namespace unqbz
