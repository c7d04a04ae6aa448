// The solid stream of blocks: framing, block digests and the decoding
// pipeline (post-BWT symbols, inverse BWT, block LZP, sub-block dispatch).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/block_decoder.h"
#include "codec/inverse_bwt.h"
#include "codec/lzp.h"
#include "codec/post_bwt.h"
#include "crypto/checksum.h"
#include "entropy/frequency_model.h"
#include "entropy/range_decoder.h"
#include "platform/large_buffer.h"
#include "platform/secret_memory.h"
#include "stream/stream.h"

namespace unqbz {

// Block layout in the stream:
//   length n (1-4 bytes big-endian, top two bits of the first byte = extra
//   bytes; 0 ends the stream), a range-coded header (primary, header bits,
//   lzpMode, lzpParam, payloadLength, sideLength), the data digest (when the
//   archive has a data check), the payload (payloadLength entropy-coded bytes,
//   or n stored BWT bytes when payloadLength is 0), the side data.
// The stream ends with the length 0 and a 4-byte big-endian check value.
class SolidDecoder {
public:
    // Room behind maxBlock in each block buffer: stages may grow a block by this much.
    static constexpr uint32_t kBufferSlack = 4160;
    static constexpr uint32_t kLinkSlack = 64;
    static constexpr uint32_t kMinMaxBlock = 0xFFFC0;
    static constexpr uint32_t kMaxMaxBlock = 0x1FFFFFF;
    static constexpr uint32_t kMaxDigestLength = 64;

    // Result codes of decodeBlock.
    static constexpr int32_t kEnd = 0;
    static constexpr int32_t kHeaderBitsFailed = -1;
    static constexpr int32_t kCorrupt = -2;
    static constexpr int32_t kDigestMismatch = -3;
    static constexpr int32_t kBadPrimary = -4;
    static constexpr int32_t kSubBlocksFailed = -5;
    // A sub-block needs the text substitution table, which this program does not have.
    static constexpr int32_t kUnsupported = -6;

    // maxBlock for a directory block size code k: k * 2^19 + 0xFFFFF.
    static constexpr uint32_t maxBlockFor(uint32_t blockSizeCode) { return blockSizeCode * 0x80000u + 0xFFFFFu; }
    // The running check value: start, and the step taken for every block.
    static constexpr uint32_t initialCheckState(uint32_t maxBlock) { return maxBlock + 0xFF80u; }
    static uint32_t nextCheckState(uint32_t state, uint32_t n, uint32_t sideLength, uint32_t primary);
    // Reverses x nibble by nibble through the framing's nibble table.
    static uint32_t rev(uint32_t x);

    // Throws ConstructionError when maxBlock is outside [0xFFFC0, 0x1FFFFFF] or
    // the model level is above 2, std::bad_alloc when memory runs out. stream
    // and dataCheck are not owned; dataCheck may be null (no data check).
    SolidDecoder(uint32_t maxBlock, uint32_t modelLevel, Stream& stream, Checksum* dataCheck);
    ~SolidDecoder();
    SolidDecoder(const SolidDecoder&) = delete;
    SolidDecoder& operator=(const SolidDecoder&) = delete;

    // 0, or -1 when the size model cannot be set up. Call once before the first block.
    int begin();

    // > 0: block length, bytes at output(); 0: end of stream; -1 header bits
    // could not grow; -2 read/range-coder error or a length beyond the
    // buffers; -3 digest mismatch; -4 primary not below n; -5 damaged
    // sub-blocks; -6 a sub-block this program cannot decode. With headerOnly
    // the call stops after the digest check and returns n + payloadLength +
    // sideLength.
    int32_t decodeBlock(bool headerOnly);

    const uint8_t* output() const { return output_; }

    // After decodeBlock returned 0: 0 when the stored end value matches, -1 otherwise.
    int verifyEnd();

    // Zeroes the block buffers, the links, the header bits and the long-range ring.
    void wipe();
    // For the decoded data of an encrypted archive: from now on the block
    // buffers and links are overwritten by a fatal signal and wiped when the
    // decoder goes, however it goes.
    void keepSecret();

    uint32_t checkState() const { return checkState_; }
    uint32_t maxBlock() const { return maxBlock_; }
    uint32_t modelLevel() const { return modelLevel_; }
    uint32_t bufferSize() const { return maxBlock_ + kBufferSlack; }
    BlockDecoder& blockDecoder() { return *blockDecoder_; }

private:
    uint32_t readLength();
    bool readExactly(uint8_t* destination, uint32_t n);
    bool streamFailed();
    bool digestMatches(const uint8_t* stored, uint32_t primary, uint32_t lzpMode, uint32_t lzpParam,
                       uint32_t headerBitCount, const uint8_t* payload, uint32_t payloadBytes, uint32_t sideLength);
    uint32_t capacityOf(const uint8_t* buffer, const uint8_t* sideBuffer, uint32_t sideLength) const;

    uint32_t maxBlock_;
    uint32_t modelLevel_;
    Stream& stream_;
    // Sized for the largest block once per stream; pages are faulted in only
    // as blocks reach them.
    platform::LargeBuffer<uint32_t> links_;
    platform::LargeBuffer<uint8_t> bufferA_;
    platform::LargeBuffer<uint8_t> bufferB_;
    uint8_t* current_ = nullptr;
    uint8_t* other_ = nullptr;
    BitReader headerBits_;
    Checksum* dataCheck_;
    RangeDecoder coder_;
    FrequencyModel sizeModel_;
    uint32_t checkState_ = 0;
    std::unique_ptr<PostBwtDecoder> postBwt_;
    std::unique_ptr<InverseBwt> inverseBwt_;
    std::unique_ptr<HashedLzpDecoder> hashedLzp_;
    // Model levels 1 and 2: the long-range history that spans all blocks of
    // the stream. Kept here, outside the dispatcher, so that only this stage
    // has to see the blocks in stream order.
    std::unique_ptr<LongRangeHistory> history_;
    std::unique_ptr<BlockDecoder> blockDecoder_;
    DirectionalBitReader sideReader_;
    const uint8_t* output_ = nullptr;
    bool secret_ = false;
    std::array<platform::SecretRegion, 3> secretRegions_;
};

}  // namespace unqbz
