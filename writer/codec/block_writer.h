// Writer twin of the sub-block dispatcher (test support): header bits and the
// description of a block as a list of sub-blocks.
//
//   HeaderBitWriter bits;            // mirror of BitReader: bytes filled from
//   bits.writeBits(value, width);    // their most significant bit, fields
//                                    // written least significant bit first
//
//   BlockRecipe block;               // one block = a list of sub-blocks
//   block.subBlocks.push_back(SubBlockRecipe::stored(bytes));
//   block.subBlocks.push_back(SubBlockRecipe::plain(bytes).withRing(0, 3));
//   block.subBlocks.push_back(SubBlockRecipe::lzp(bytes));
//   BuiltBlock built = buildBlock(block, modelLevel);
//   // built.headerBits: the header bit string; built.input: the bytes the
//   // dispatcher receives (after inverse BWT and block LZP); built.decoded:
//   // what it must produce.
//
// At model levels 1 and 2 a sub-block may be long-range coded against the
// stream's history (a LongRangeEncoder that has seen every earlier block):
//   sub.longRange = {LongRangeUse::whereFound, false, 32};
//   buildBlock(block, modelLevel, &history);  // notes the block in history
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace unqbz::writer {

class HeaderBitWriter {
public:
    // Appends the low `width` bits of value (0..32), bit 0 first.
    void writeBits(uint32_t value, uint32_t width);
    uint32_t bitCount() const { return bitCount_; }
    // (bitCount + 7) / 8 bytes; bits behind the last one are 0.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t bitCount_ = 0;
};

// One header field of a custom sub-block: value and width in bits.
struct HeaderField {
    uint32_t value = 0;
    uint32_t width = 0;
};

enum class SubBlockKind : uint32_t {
    stored,   // coded 0: copied unchanged
    plain,    // coded 1, type 5: copied unchanged
    lzp,      // coded 1, type 6: the writer LZP-codes the bytes
    custom,   // coded 1, any type: input, fields and decoded bytes given by the caller
    encoded,  // coded 1, any type: the recipe's encoder makes input, fields and side bytes
};

// Long-range coding of a coded sub-block's output (model levels 1 and 2):
// the output behind the ring prefix becomes match records against the
// stream's history, and the type's encoder then codes the result.
enum class LongRangeUse : uint32_t {
    off,         // flag 0
    always,      // flag 1, even without a match (the history must not be empty)
    whereFound,  // flag 1 when the history predicts at least one match, else flag 0
};

struct LongRangeRecipe {
    LongRangeUse use = LongRangeUse::off;
    bool aligned = false;     // records padded to a multiple of 4 bytes
    uint32_t minLength = 32;  // shortest match in words, 1..32
};

// What a sub-block type's encoder makes of the bytes its decoder must produce.
struct TypeEncoding {
    std::vector<uint8_t> input;       // the coded input (before any LZP pre-pass)
    std::vector<HeaderField> fields;  // the type's own header fields, in the order the decoder reads them
    // Side-data bytes in the order the block's backwards side reader loads
    // them (the first byte here sits at the highest address of its region).
    std::vector<uint8_t> side;
};
using TypeEncoder = std::function<TypeEncoding(std::span<const uint8_t> output)>;

struct SubBlockRecipe {
    SubBlockKind kind = SubBlockKind::stored;
    // Output of the sub-block behind its ring prefix (for every kind).
    std::vector<uint8_t> decoded;
    // Ring reference: the output starts with the first prefixLength output
    // bytes of sub-block ringIndex of the same block (not for stored).
    bool ring = false;
    uint32_t ringIndex = 0;
    uint32_t prefixLength = 0;
    // Custom sub-blocks: type, the coded input, the LZP pre-pass flag (types 0
    // and 2; the input is then LZP-coded by the writer) and the type's own
    // header fields, written after the pre-pass flag.
    uint32_t type = 5;
    std::vector<uint8_t> input;
    bool lzpPrePass = false;
    std::vector<HeaderField> fields;
    // Custom sub-blocks: side-data bytes in the order the side reader loads them.
    std::vector<uint8_t> side;
    // Encoded sub-blocks: called with `decoded` (the output behind the ring
    // prefix) when the block is built.
    TypeEncoder encoder;
    // At model levels 1 and 2 every coded sub-block carries a long-range flag;
    // setting this writes 1 with aligned = 0 and length base = 0 (the input is
    // not match-coded: for damaged-stream tests).
    bool longRangeFlag = false;
    // Real long-range coding (plain, lzp and encoded kinds; stored and custom
    // sub-blocks ignore whereFound and refuse always).
    LongRangeRecipe longRange;

    static SubBlockRecipe stored(std::vector<uint8_t> bytes);
    static SubBlockRecipe plain(std::vector<uint8_t> bytes);
    static SubBlockRecipe lzp(std::vector<uint8_t> bytes);
    // Type `type` coded by encoder; lzpPrePass (types 0 and 2) LZP-codes the
    // encoder's input once more.
    static SubBlockRecipe encoded(uint32_t type, std::vector<uint8_t> bytes, TypeEncoder encoder,
                                  bool lzpPrePass = false);
    SubBlockRecipe withRing(uint32_t index, uint32_t prefix) &&;
};

struct BlockRecipe {
    BlockRecipe() = default;
    BlockRecipe(std::vector<SubBlockRecipe> subs, uint32_t mode = 0, uint32_t param = 0, bool stored = false,
                std::vector<uint8_t> side = {})
        : subBlocks(std::move(subs)), lzpMode(mode), lzpParam(param), storedPayload(stored), sideData(std::move(side)) {}

    std::vector<SubBlockRecipe> subBlocks;
    // Block-level LZP (0 none, 1 one pass, 2 lzpParam + 2 passes, lzpParam 0..15).
    uint32_t lzpMode = 0;
    uint32_t lzpParam = 0;
    // true: the BWT output is stored (payload length 0); false: post-BWT coded.
    bool storedPayload = false;
    // Raw side data bytes placed behind the payload, in front of (below) the
    // side bytes of the sub-blocks, so they are read last.
    std::vector<uint8_t> sideData;
};

struct BuiltBlock {
    HeaderBitWriter headerBits;
    std::vector<uint8_t> input;    // what the dispatcher is given
    std::vector<uint8_t> decoded;  // what it produces
    // The sub-blocks' side data in memory order: the first sub-block's bytes
    // at the end, where the backwards side reader starts.
    std::vector<uint8_t> side;
};

class LongRangeEncoder;

// Throws std::invalid_argument for a recipe the format cannot express (an
// empty block, a first sub-block length of 0x1FFFFFF or more, a ring
// reference to a later sub-block or beyond its output, long-range coding at
// model level 0, without a history or with `always` while it is empty).
// history (model levels 1 and 2, of the level's width): the stream's
// long-range history, which is fed the block's sub-blocks as the decoder's
// dispatcher feeds its own; a stream that uses long-range coding must build
// every block through it. After a throw the history is left without the
// block's pending regions (audio sub-blocks may have been added).
BuiltBlock buildBlock(const BlockRecipe& recipe, uint32_t modelLevel, LongRangeEncoder* history = nullptr);

}  // namespace unqbz::writer
