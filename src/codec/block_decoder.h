// Sub-block dispatch: walks the sub-blocks of one decoded block by its header
// bits and runs each sub-block's decoder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/lzp.h"
#include "transforms/text_transform.h"
#include "transforms/audio_decoder.h"
#include "transforms/record_filter.h"
#include "transforms/image_predictor.h"

namespace unqbz {

// The 3-bit type field of a coded sub-block.
enum class BlockType : uint32_t {
    filtered = 0,
    audio = 1,
    x86 = 2,
    columns = 3,
    text = 4,
    plain = 5,
    lzp = 6,
    image = 7,
};

// Why decodeSubBlocks returned 0.
enum class SubBlockFailure : uint32_t {
    damaged,
    // A sub-block needs what this program does not have: the text
    // substitution table.
    unsupported,
};

class LongRangeHistory;

// What BlockDecoder::decodeAhead leaves of one sub-block for finishAhead.
struct AheadSubBlock {
    uint32_t type = 0;          // BlockType value; 0 for a stored sub-block (coded 0)
    uint32_t start = 0;         // where the sub-block's own output lies in dst
    uint32_t length = 0;        // its length, before any long-range stage
    // The room from the sub-block's own start that its decoders needed: with
    // at least this much they give this output, with less the block is damaged.
    uint32_t need = 0;
    uint32_t prefixLength = 0;  // bytes of the ring reference (0 without one)
    uint32_t ringIndex = 0;
    bool ringPending = false;   // the prefix is still to be copied (and checked)
    bool longRange = false;     // the output holds long-range match records
    bool aligned = false;
    uint32_t lengthBase = 0;
};

// How decodeAhead ended.
enum class AheadResult : uint32_t {
    complete,  // finishAhead completes the block
    failed,    // the block is damaged (failure() says how), as decodeSubBlocks finds it
    again,     // undecided: decodeSubBlocks must walk the block once more, in stream order
};

// One per solid decoder. All per-block state lives in this object and in the
// buffers handed to decodeSubBlocks, so separate decoders may run on separate
// threads.
//
// Header bit layout per sub-block (LSB-first fields, see BitReader):
//   length (25; the first before the loop, later ones as the previous
//   sub-block's "next"), coded (1); if coded: type (3), ring flag (1)
//   [index (12), prefix length (25)], LZP pre-pass flag for types 0 and 2 (1),
//   the type's own fields, and at model levels 1 and 2 the long-range flag (1)
//   [aligned (1), length base (5)]; then next (25), 0x1FFFFFF ending the block
//   once input has been consumed.
class BlockDecoder {
public:
    static constexpr uint32_t kRingCapacity = 2048;
    static constexpr uint32_t kRingIndexBits = 12;
    static constexpr uint32_t kLengthBits = 25;
    static constexpr uint32_t kEndMarker = 0x1FFFFFF;
    static constexpr uint32_t kLzpTableBytes = 0x40000;
    static constexpr uint32_t kImageWorkBytes = ImagePredictor::kWorkBytes;
    // Widths of the type fields.
    static constexpr uint32_t kColumnCountBits = 8;
    static constexpr uint32_t kImageWidthBits = 12;

    // scratch: the solid decoder's link array, 4 x (maxBlock + 64) bytes, free
    // while sub-blocks are decoded. history: the long-range history of model
    // levels 1 and 2 (narrow at level 1, wide at level 2), not owned; it
    // carries across blocks, so its owner runs the blocks through it in
    // stream order. Without one, a sub-block asking for long-range matches is
    // damaged. Throws ConstructionError on an impossible configuration (a history at level
    // 0 or of the other level's width).
    BlockDecoder(std::span<uint32_t> scratch, uint32_t modelLevel, uint32_t maxBlock, BitReader& headerBits,
                 LongRangeHistory* history = nullptr);
    virtual ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // The long-range history (model levels 1 and 2), or none.
    LongRangeHistory* history() const { return history_; }

    // The backwards reader over the current block's side data.
    void setSideReader(DirectionalBitReader* sideReader) { sideReader_ = sideReader; }

    // Decodes the sub-blocks of src[0, srcLength) into dst, which holds
    // dstCapacity bytes. Returns the total output length, 0 when the block is
    // damaged (or needs a decoder this build does not have); failure() then
    // tells which. Every finished sub-block is noted in the long-range
    // history, which takes in the block's output at its end; after a damaged
    // block the history keeps no reference to dst.
    uint32_t decodeSubBlocks(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);
    SubBlockFailure failure() const { return failure_; }

    // Zeroes the long-range history's ring (nothing without a history).
    void wipeHistory();

    // decodeSubBlocks in two steps, so that only the second needs the
    // long-range history, and so the blocks in stream order: decodeAhead may
    // run on any thread while other blocks use the history.
    //
    // decodeAhead decodes every sub-block's type into dst but applies no
    // long-range stage and notes nothing in the history. Up to the first
    // sub-block whose output holds match records, outputs lie where
    // decodeSubBlocks puts them and their ring references are copied; from
    // there on each sub-block's output follows the one before, its ring
    // reference is only read, and the room its decoders get is provisional.
    // A failure before that point is the one decodeSubBlocks finds (failed);
    // a failure after it is undecided (again). subBlocks receives one entry
    // per sub-block (it should hold room for them: a sub-block takes at least
    // 26 header bits). Leaves src unchanged.
    AheadResult decodeAhead(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                            std::vector<AheadSubBlock>& subBlocks);
    // With the history as every earlier block left it: ring references, room
    // checks and the long-range stage of a complete decodeAhead, and the
    // block's output noted in the history. dst holds what decodeAhead wrote;
    // once a sub-block has match records the output is rebuilt in spare
    // (dstCapacity bytes, not overlapping dst). output is set to the buffer
    // that holds the block. Returns the length decodeSubBlocks would return,
    // or 0 when it would find the block damaged (the history then keeps no
    // reference to either buffer). Any decoder over the same history may
    // finish what another walked ahead.
    uint32_t finishAhead(std::span<const AheadSubBlock> subBlocks, uint8_t* dst, uint8_t* spare, uint32_t dstCapacity,
                         uint8_t*& output);

    // The header bits read from now on (the solid decoder's, unless another
    // block's are set).
    void setHeaderBits(BitReader& headerBits) { headerBits_ = &headerBits; }

    uint32_t modelLevel() const { return modelLevel_; }
    uint32_t scratchOffset() const { return scratchOffset_; }

private:
    // One coded sub-block being decoded. src/length may be redirected to the
    // staging area by the LZP pre-pass; dst points behind any ring prefix and
    // dstCapacity is the room left from there.
    struct SubBlock {
        BlockType type;
        const uint8_t* src;
        uint32_t length;
        uint8_t* dst;
        uint32_t dstCapacity;
    };

    uint32_t walkSubBlocks(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity);
    AheadResult walkAhead(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                          std::vector<AheadSubBlock>& subBlocks);
    // The room a sub-block's decoders needed from its start (see AheadSubBlock::need).
    uint32_t neededRoom(BlockType type, const SubBlock& sub, int64_t produced) const;
    // Returns the sub-block's output length (prefix included) or -1.
    int64_t decodeSubBlock(const uint8_t* src, uint32_t length, uint8_t* blockStart, uint32_t out, uint32_t dstCapacity,
                           BlockType type);
    bool copyRingPrefix(uint8_t* blockStart, uint32_t out, uint32_t dstCapacity);
    bool runLzpPrePass(SubBlock& sub);
    bool applyLongRange(SubBlock& sub, int64_t& length);

    // Per-type decoders: output length written at sub.dst, or -1. Types whose
    // decoders are not part of this build report -1 (a damaged block).
    int64_t decodeFiltered(const SubBlock& sub);
    int64_t decodeAudio(const SubBlock& sub);
    // The x86 form's flag 1 stages a copy behind the sub-block's input in
    // scratch, converts it there and filters it into the output.
    int64_t decodeX86(const SubBlock& sub);
    int64_t decodeColumns(const SubBlock& sub);
    int64_t decodeText(const SubBlock& sub);
    int64_t decodePlain(const SubBlock& sub);
    int64_t decodeLzp(const SubBlock& sub);
    int64_t decodeImage(const SubBlock& sub);

    // Runs the model level's filter over src[0, length) into dst (which has
    // dstCapacity bytes of room): for type 0 sub-blocks, and as the second
    // stage of staged x86 sub-blocks. A filter that gave up without writing
    // its whole output leaves a damaged sub-block. Returns length, or -1.
    int64_t runFilter(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t dstCapacity);

    uint8_t* stagingArea() { return scratchBytes_ + scratchOffset_; }
    uint32_t stagingCapacity() const { return scratchByteCount_ - scratchOffset_; }

    uint32_t modelLevel_;
    uint32_t maxBlock_;
    BitReader* headerBits_;
    uint8_t* scratchBytes_;
    uint32_t scratchByteCount_;
    DirectionalBitReader* sideReader_ = nullptr;
    // Behind the filter's tables, the LZP table and the image work areas.
    uint32_t scratchOffset_;
    std::unique_ptr<BlockFilter> filter_;
    LzpDecoder byteLzp_;
    TextTransform text_;
    SubBlockFailure failure_ = SubBlockFailure::damaged;
    // Word-form LZP after audio sub-blocks, model level 2 only.
    std::optional<LzpDecoder> audioLzp_;
    AudioDecoder audio_;
    // Its three tables are the first kImageWorkBytes of scratch.
    ImagePredictor image_;
    LongRangeHistory* history_;

    // Recent sub-blocks of the current block: output offsets and lengths.
    std::array<uint32_t, kRingCapacity> ringStart_{};
    std::array<uint32_t, kRingCapacity> ringLength_{};
    uint32_t ringFill_ = 0;

    uint32_t consumed_ = 0;
    uint32_t prefixLength_ = 0;

    // decodeAhead's state: whether it runs, whether output positions have
    // become provisional (after a sub-block with match records), and what it
    // keeps of the current sub-block.
    bool ahead_ = false;
    bool deferring_ = false;
    AheadSubBlock current_;
    // rawLength + audioLength of the last audio sub-block.
    uint32_t audioExtent_ = 0;
};

}  // namespace unqbz
