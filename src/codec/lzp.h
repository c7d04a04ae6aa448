// LZP decoders: repetitions replaced by an escape code and a length, the copy
// source predicted from a table indexed by the preceding context.
//
// Code layout after the escape pair e1 e2 (length byte v):
//   v = 0            the bytes e1 e2 themselves
//   v = 0x01..0x7F   match of v + minMatch - 1
//   v = 0x80..0xBF   match of (v - 0x80) + 64 x1 + minMatch - 1           (x1 follows)
//   v = 0xC0..0xFF   match of (v - 0xC0) + 64 x1 + 16384 x2 + minMatch - 1 (x1 x2 follow)
// A pair is a code only when v lies inside the input.
//
// Failure signal: every decode returns the output length, or -1 when the input
// is damaged: output would pass outCapacity, a code's length bytes lie beyond
// the input, or a match predicts from a table entry not written earlier in the
// same call or not far enough behind the output position. Nothing is ever
// written at or beyond out + outCapacity, and nothing is read that the call did
// not write. Input and output must not overlap.
#pragma once

#include <cstdint>
#include <span>

namespace unqbz {

// Context: the two bytes before the output position, unhashed. The table is
// caller memory (the start of the block dispatcher's scratch); it is cleared
// at the start of every call.
class LzpDecoder {
public:
    static constexpr uint32_t tableEntries = 65536;
    static constexpr uint32_t tableBytes = tableEntries * 4;  // 0x40000
    static constexpr uint32_t minMatch = 17;
    static constexpr uint32_t maxMatch = minMatch + 0x3FFFFE;
    static constexpr uint8_t e1 = 0x7B;
    static constexpr uint8_t e2 = 0xF0;

    // table must hold at least tableEntries entries; otherwise throws ConstructionError.
    explicit LzpDecoder(std::span<uint32_t> table);

    int64_t decodeBytes(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity);
    // Word form: lengths count 4-byte units, codes are padded to 4 or 8 input
    // bytes (e1 e2 0 takes 6) so input and output offsets stay congruent mod 4.
    int64_t decodeWords(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity);

private:
    template <bool words>
    int64_t decode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity);

    uint32_t* table_;
};

// Context: the 4 bytes before the output position, hashed; table updates lag
// contextLag bytes behind the output and matches copy 4-byte words. The table
// (2^b entries, b = bitLength(maxBlock + 1024) - 1) is caller memory, the start
// of the solid decoder's links.
class HashedLzpDecoder {
public:
    static constexpr uint32_t defaultContextLag = 66;
    static constexpr uint32_t minMatchWords = 15;
    static constexpr uint32_t maxMatchWords = minMatchWords + 0x3FFFFE;
    static constexpr uint16_t defaultEscape = 0xC502;  // e1 = 0x02, e2 = 0xC5
    // Outputs are limited to 2^26 bytes (every block fits well inside).
    static constexpr uint32_t maxOutput = 1u << 26;

    static uint32_t tableBits(uint32_t maxBlock);

    // table must hold at least 2^tableBits(maxBlock) entries; otherwise throws ConstructionError.
    HashedLzpDecoder(std::span<uint32_t> table, uint32_t maxBlock);

    void resetParameters();
    void setEscape(uint16_t value);  // e1 = low byte, e2 = high byte
    void setContextLag(uint32_t d);

    // Clears the table first, so any table memory may be passed.
    int64_t decodeHashed(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity);

    // Undoes a block's LZP passes (lzpMode 1: one default pass; lzpMode 2:
    // passes q = lzpParam .. 0, then a default one), the buffers swapping roles
    // after each pass. Each buffer's span size is the most a pass may write
    // into it. Returns the buffer holding the result with n set to its length;
    // lzpMode 0 returns block unchanged. Returns nullptr when a pass finds
    // damage, n exceeds block, lzpMode > 2 or lzpParam > 15.
    uint8_t* runLzpPasses(uint32_t lzpMode, uint32_t lzpParam, std::span<uint8_t> block,
                          std::span<uint8_t> other, uint32_t& n);

    uint32_t contextLag() const { return contextLag_; }
    uint32_t quietAfterMatch() const { return quietAfterMatch_; }
    uint8_t escape1() const { return e1_; }
    uint8_t escape2() const { return e2_; }

private:
    // Entries are (generation << 26) | position; generation 0 means never
    // written. A pass reads only entries of its own generation.
    static constexpr uint32_t positionBits = 26;
    static constexpr uint32_t maxGeneration = (1u << (32 - positionBits)) - 1;

    void clearTable();
    void nextGeneration();
    int64_t decodePass(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity);

    uint32_t* table_;
    uint32_t tableSize_;
    uint32_t tableMask_;
    uint32_t contextLag_ = defaultContextLag;
    uint32_t quietAfterMatch_ = defaultContextLag;
    uint8_t e1_ = 0x02;
    uint8_t e2_ = 0xC5;
    uint32_t generation_ = 0;
};

// The escape pair and context lag of lzpMode 2 pass q (0..15).
constexpr uint16_t lzpPassEscape(uint32_t q) { return static_cast<uint16_t>((q - 0x5865u) & 0xFFFFu); }
constexpr uint32_t lzpPassContextLag(uint32_t q) { return (q + 1) << 20; }

}  // namespace unqbz
