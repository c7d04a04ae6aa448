// Text sub-blocks: undoes the chess, line-end, dictionary and capital-letter
// rewriting that the compressor applied to text before block sorting.
#pragma once

#include <cstdint>
#include <span>

#include "codec/bit_reader.h"
#include "entropy/frequency_model.h"

namespace unqbz {

// One per block decoder. Nothing persists from one call to the next: the
// escape bytes come from each call's flags and the line model is reset.
class TextTransform {
public:
    // textFlags bits. Bits 8-15 (value A) and 16-23 (value B) give the escape
    // bytes when kExplicitEscapes is set.
    static constexpr uint32_t kExplicitEscapes = 0x01;
    static constexpr uint32_t kSubstitution = 0x02;
    static constexpr uint32_t kCapitals = 0x04;
    static constexpr uint32_t kLineBreaks = 0x08;
    static constexpr uint32_t kLineFeeds = 0x10;
    static constexpr uint32_t kCarriageReturns = 0x20;
    static constexpr uint32_t kDictionary = 0x40;
    static constexpr uint32_t kChess = 0x80;
    static constexpr uint32_t kFlagBits = 24;

    static constexpr uint8_t kDefaultCapitalEscape = 0xFF;
    static constexpr uint8_t kDefaultLiteralEscape = 0xFE;

    // decodeText failures.
    static constexpr int64_t kDamaged = -1;
    // Bit 1 asks for the byte substitution table, whose values this program
    // does not have.
    static constexpr int64_t kUnsupported = -2;

    // The line model: symbols 0..17 put a line break at the (s + 8)-th
    // counted space, 18 lets 25 spaces pass.
    static constexpr uint32_t kLineSymbols = 19;
    static constexpr uint32_t kLineIncrement = 7;
    static constexpr uint32_t kLineFreqLimit = 768;
    static constexpr uint32_t kLineTotalLimit = 8192;

    static constexpr uint8_t capitalEscapeOf(uint32_t textFlags) {
        if ((textFlags & kExplicitEscapes) == 0) return kDefaultCapitalEscape;
        return static_cast<uint8_t>(255u - ((textFlags >> 8) & 0xFF));
    }
    static constexpr uint8_t literalEscapeOf(uint32_t textFlags) {
        if ((textFlags & kExplicitEscapes) == 0) return kDefaultLiteralEscape;
        return static_cast<uint8_t>(254u - ((textFlags >> 8) & 0xFF) - ((textFlags >> 16) & 0xFF));
    }

    // Throws ConstructionError when the line model cannot be built.
    TextTransform();

    // Decodes src into dst and returns the output length, kDamaged when an
    // intermediate result would not fit its work buffer (or dst), or when the
    // line breaks' range-coded data are inconsistent, and kUnsupported for
    // bit 1. The steps alternate between the two work buffers, which must not
    // overlap each other, src or dst; nothing is written outside the four
    // spans and nothing is read beyond src. The line-break step (bit 3) takes
    // its bytes from sideReader, eight bits at a time, and leaves it on the
    // byte after the last one its range decoder loaded.
    int64_t decodeText(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t textFlags,
                       std::span<uint8_t> scratchA, std::span<uint8_t> scratchB, DirectionalBitReader& sideReader);

private:
    // Each step reads in and writes out; it returns the bytes written, or -1
    // when out is too small.
    int64_t decodeLineBreaks(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t textFlags,
                             DirectionalBitReader& sideReader);

    FrequencyModel lineModel_;
};

}  // namespace unqbz
