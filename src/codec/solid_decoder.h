// The solid stream of blocks: framing, block digests and the decoding
// pipeline (post-BWT symbols, inverse BWT, block LZP, sub-block dispatch).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/block_decoder.h"
#include "codec/inverse_bwt.h"
#include "codec/lzp.h"
#include "codec/post_bwt.h"
#include "codec/task_runner.h"
#include "crypto/checksum.h"
#include "entropy/frequency_model.h"
#include "entropy/range_decoder.h"
#include "platform/large_buffer.h"
#include "platform/secret_memory.h"
#include "stream/stream.h"

namespace unqbz {

class BlockFramer;
class BlockStages;

// Block layout in the stream:
//   length n (1-4 bytes big-endian, top two bits of the first byte = extra
//   bytes; 0 ends the stream), a range-coded header (primary, header bits,
//   lzpMode, lzpParam, payloadLength, sideLength), the data digest (when the
//   archive has a data check), the payload (payloadLength entropy-coded bytes,
//   or n stored BWT bytes when payloadLength is 0), the side data.
// The stream ends with the length 0 and a 4-byte big-endian check value.
//
// The decoder reads the framing with a BlockFramer and decodes each block
// with one BlockStages in its two buffers, which swap roles after every
// stage: current holds the latest form of the block, other is free. Between
// the framing and the dispatch the side data lies at the end of current's
// first maxBlock bytes, behind the block.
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

    uint32_t checkState() const;
    uint32_t maxBlock() const { return maxBlock_; }
    uint32_t modelLevel() const { return modelLevel_; }
    uint32_t bufferSize() const { return maxBlock_ + kBufferSlack; }
    BlockDecoder& blockDecoder();

private:
    uint32_t maxBlock_;
    uint32_t modelLevel_;
    std::unique_ptr<BlockFramer> framer_;
    // Model levels 1 and 2: the long-range history that spans all blocks of
    // the stream. Kept here, outside the dispatcher, so that only this stage
    // has to see the blocks in stream order.
    std::unique_ptr<LongRangeHistory> history_;
    std::unique_ptr<BlockStages> stages_;
    // Sized for the largest block once per stream; pages are faulted in only
    // as blocks reach them.
    platform::LargeBuffer<uint8_t> bufferA_;
    platform::LargeBuffer<uint8_t> bufferB_;
    uint8_t* current_ = nullptr;
    uint8_t* other_ = nullptr;
    BitReader headerBits_;
    Checksum* dataCheck_;
    const uint8_t* output_ = nullptr;
    bool secret_ = false;
    std::array<platform::SecretRegion, 3> secretRegions_;
};

// One block's fields as the framing gives them.
struct BlockFrame {
    uint32_t n = 0;
    uint32_t primary = 0;
    uint32_t headerBitCount = 0;
    uint32_t lzpMode = 0;
    uint32_t lzpParam = 0;
    uint32_t payloadLength = 0;
    uint32_t sideLength = 0;
    std::array<uint8_t, SolidDecoder::kMaxDigestLength> storedDigest{};
};

// The solid stream's framing, which is read in stream order: length fields,
// range-coded headers (their size model and the coder's error flag carry
// across blocks), stored digests, payloads, side data and the running check
// value.
class BlockFramer {
public:
    // digestLength: the size of the data check's digests (0 without one, at
    // most kMaxDigestLength). stream is not owned.
    BlockFramer(uint32_t maxBlock, Stream& stream, uint32_t digestLength);

    // 0, or -1 when the size model cannot be set up. Call once before the first block.
    int begin();
    // Reads the next block into headerBits and a block's two buffers of
    // SolidDecoder::bufferSize bytes at least: the payload into other (the n
    // stored bytes into current when payloadLength is 0), the side data into
    // current's [maxBlock - sideLength, maxBlock). Returns n > 0, kEnd,
    // kHeaderBitsFailed or kCorrupt (decodeBlock's codes).
    int32_t readFrame(BlockFrame& frame, BitReader& headerBits, uint8_t* current, uint8_t* other);
    // After readFrame returned kEnd: 0 when the stored end value matches, -1 otherwise.
    int verifyEnd();

    bool streamFailed();
    uint32_t checkState() const { return checkState_; }
    Stream& stream() { return stream_; }

private:
    uint32_t readLength();
    bool readExactly(uint8_t* destination, uint32_t n);

    uint32_t maxBlock_;
    Stream& stream_;
    uint32_t digestLength_;
    RangeDecoder coder_;
    FrequencyModel sizeModel_;
    uint32_t checkState_ = 0;
};

// The decoding of one framed block: the digest of its coded form, the
// post-BWT symbols, the inverse BWT, the block LZP passes and the sub-block
// dispatch, in the two buffers of the caller. Each instance has its own links
// (which double as the dispatcher's scratch) and decoders; instances share at
// most the long-range history, whose owner runs the sub-blocks of the blocks
// through it in stream order. Separate instances may decode separate blocks
// on separate threads.
class BlockStages {
public:
    // history: model levels 1 and 2, not owned (or none). Throws
    // ConstructionError or std::bad_alloc when memory runs out.
    BlockStages(uint32_t maxBlock, uint32_t modelLevel, BitReader& headerBits, LongRangeHistory* history);

    // Whether the block's data digest, computed by check, equals the stored
    // one. current and payload are as readFrame left them.
    bool digestMatches(Checksum& check, const BlockFrame& frame, const BitReader& headerBits, const uint8_t* current,
                       const uint8_t* payload) const;
    // Post-BWT symbols, inverse BWT and block LZP passes of a framed block in
    // current and other (bufferBytes each, at least bufferSize), then the side
    // data put where the dispatch reads it. Afterwards current holds the block
    // of length bytes and the side data, other is free. runner (or none)
    // shares out the inverse BWT. Returns 0, kCorrupt or kBadPrimary.
    int32_t decodeToSubBlocks(const BlockFrame& frame, uint8_t*& current, uint8_t*& other, size_t bufferBytes,
                              uint32_t& length, TaskRunner* runner);
    // Points the dispatch at the block's header bits and at the side data of
    // a block in current.
    void attachBlock(const BlockFrame& frame, BitReader& headerBits, const uint8_t* current);

    BlockDecoder& blockDecoder() { return *blockDecoder_; }
    uint32_t* links() { return links_.data(); }
    size_t linkBytes() const { return links_.size() * sizeof(uint32_t); }

private:
    uint32_t capacityOf(const uint8_t* buffer, const uint8_t* sideBuffer, uint32_t sideLength) const;

    uint32_t maxBlock_;
    platform::LargeBuffer<uint32_t> links_;
    std::unique_ptr<PostBwtDecoder> postBwt_;
    std::unique_ptr<InverseBwt> inverseBwt_;
    std::unique_ptr<HashedLzpDecoder> hashedLzp_;
    std::unique_ptr<BlockDecoder> blockDecoder_;
    DirectionalBitReader sideReader_;
};

}  // namespace unqbz
