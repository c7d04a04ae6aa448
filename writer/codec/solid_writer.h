// Writer twin of the solid stream decoder (test support and qbzpack).
//
//   writer::SolidStreamWriter w(blockSizeCode, modelLevel, dataCheckMethod, blockCheckMethod);
//   w.addBytes(data);                          // split into blocks of plain sub-blocks
//   w.addBlock(recipe);                        // or one block described sub-block by sub-block
//   std::vector<uint8_t> stream = w.finish();  // end (length 0) and the 4-byte end value
//
// Each block is written as: length field, range-coded header, data digest
// (when dataCheckMethod is not 0), payload (post-BWT coded, or the stored BWT
// output), side data, and then, when blockCheckMethod is not 0, the digest of
// the block's decoded bytes, which the archive keeps between blocks.
//
// For crafted (damaged) streams, frameBlock() returns the fields of a block
// without writing it; a test may change any of them and pass the result to
// addFrame(). Frames must be written in the order they were made (the
// post-BWT coder keeps state from block to block).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "entropy/frequency_model.h"
#include "writer/codec/block_writer.h"

namespace unqbz::writer {

class PostBwtEncoder;
class LongRangeEncoder;

// The shortest length field for n (below 2^30): 1 to 4 bytes, big-endian.
std::vector<uint8_t> encodeBlockLength(uint32_t n);

// A block as it appears in the stream. payloadLength and sideLength are what
// the header says; payload and side are the bytes actually written.
struct BlockFrame {
    uint32_t n = 0;
    uint32_t primary = 0;
    std::vector<uint8_t> headerBits;
    uint32_t headerBitCount = 0;
    uint32_t lzpMode = 0;
    uint32_t lzpParam = 0;
    uint32_t payloadLength = 0;
    uint32_t sideLength = 0;
    std::vector<uint8_t> payload;  // coded payload, or the n stored BWT bytes
    std::vector<uint8_t> side;
    bool corruptDigest = false;    // write a data digest with one byte flipped
    std::vector<uint8_t> decoded;  // decoded bytes, for the block check digest
};

// Options of addBytes.
struct ChunkOptions {
    SubBlockKind kind = SubBlockKind::plain;  // stored, plain or lzp
    uint32_t blockBytes = 0;     // input bytes per block; 0: maxBlock - 65536
    uint32_t subBlockBytes = 0;  // bytes per sub-block; 0: one sub-block per block
    uint32_t lzpMode = 0;
    uint32_t lzpParam = 0;
    bool storedPayload = false;
    // Long-range coding of the coded sub-blocks (model levels 1 and 2).
    LongRangeRecipe longRange;
};

class SolidStreamWriter {
public:
    // blockSizeCode 0..62 (maxBlock = code * 2^19 + 0xFFFFF), modelLevel 0..2,
    // check methods 0 (none) .. 7 as in the archive directory.
    SolidStreamWriter(uint32_t blockSizeCode, uint32_t modelLevel, uint32_t dataCheckMethod,
                      uint32_t blockCheckMethod);
    ~SolidStreamWriter();
    SolidStreamWriter(const SolidStreamWriter&) = delete;
    SolidStreamWriter& operator=(const SolidStreamWriter&) = delete;

    // Encodes and writes one block; returns its decoded bytes. Throws
    // std::invalid_argument when the encoded block is longer than maxBlock.
    // The block is built through the stream's long-range history.
    std::vector<uint8_t> addBlock(const BlockRecipe& recipe);
    // The same for a block built from recipe (its side data, block LZP and
    // payload form are taken from recipe). Build it with longRangeHistory()
    // when the stream uses long-range coding.
    std::vector<uint8_t> addBuiltBlock(const BuiltBlock& built, const BlockRecipe& recipe);
    // Splits data into blocks (and sub-blocks) and writes them.
    void addBytes(std::span<const uint8_t> data, const ChunkOptions& options = {});

    // Runs block LZP, the BWT and the post-BWT coder over a built block. The
    // recipe form builds the block through the long-range history.
    BlockFrame frameBlock(const BlockRecipe& recipe);
    BlockFrame frameBlock(const BuiltBlock& built, const BlockRecipe& recipe);
    BlockFrame frameBuilt(const BuiltBlock& built, uint32_t lzpMode, uint32_t lzpParam, bool storedPayload,
                          std::vector<uint8_t> side);
    // Writes a frame as it is (no limits are checked).
    void addFrame(const BlockFrame& frame);

    // Appends raw bytes (e.g. to cut or pad a stream in tests).
    void addRaw(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

    // The end block (length 0) and the 4-byte big-endian end value; returns the stream.
    std::vector<uint8_t> finish();

    // The stream's long-range history (model levels 1 and 2, made on first
    // use; nullptr at level 0). It has seen every block built through it.
    LongRangeEncoder* longRangeHistory();

    uint32_t maxBlock() const { return maxBlock_; }
    uint32_t modelLevel() const { return modelLevel_; }
    uint32_t checkState() const { return checkState_; }
    // Decoded bytes of every block written so far, in order.
    const std::vector<uint8_t>& decoded() const { return decoded_; }
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    uint32_t maxBlock_;
    uint32_t modelLevel_;
    uint32_t dataCheckMethod_;
    uint32_t blockCheckMethod_;
    uint32_t checkState_;
    FrequencyModel sizeModel_;
    std::unique_ptr<PostBwtEncoder> postBwt_;
    std::unique_ptr<LongRangeEncoder> longRange_;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> decoded_;
};

// One-call form: data as a stream of plain sub-blocks (one per block).
std::vector<uint8_t> writeSolidStream(std::span<const uint8_t> data, uint32_t blockSizeCode, uint32_t modelLevel,
                                      uint32_t dataCheckMethod, uint32_t blockCheckMethod,
                                      const ChunkOptions& options = {});

}  // namespace unqbz::writer
