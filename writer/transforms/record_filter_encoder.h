// Encoder twin of the record and delta filters (test support): the filter
// passes run in the encoding direction over the original bytes, so they make
// the decoder's choices, and sub-block recipes for BlockType 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transforms/record_filter.h"
#include "writer/codec/block_writer.h"

namespace unqbz::writer {

struct FilterEncoding {
    std::vector<uint8_t> coded;  // what decodeFiltered turns back into the data
    FilterReport report = FilterReport::none;  // the report decodeFiltered gives
    // decodeFiltered writes every byte. When false it gives up after
    // `written` bytes (coded holds only those) and the sub-block is damaged.
    bool complete = false;
    uint32_t written = 0;
};

// The filter stage of model level 0..2 in the encoding direction, whatever
// its report. Throws std::invalid_argument for another level or more than
// 2^32 - 1 bytes.
FilterEncoding encodeFilterStage(std::span<const uint8_t> data, uint32_t modelLevel);

// The filter stage's coding of data, or nullopt when the decoder would report
// 0 (too short, delta coding not worth it, or output it would leave
// unwritten). For BlockType 0, and for the filter stage of staged x86
// sub-blocks: call it on the x86-encoded bytes.
std::optional<std::vector<uint8_t>> encodeFiltered(std::span<const uint8_t> data, uint32_t modelLevel);

// The TypeEncoder of BlockType 0 at a model level: no header fields, no side
// bytes. It codes any output whose decoding is complete, report 0 included;
// for output the filter would leave partly unwritten it throws
// std::invalid_argument.
TypeEncoder recordFilterEncoder(uint32_t modelLevel);

// A BlockType 0 sub-block whose output is bytes, with or without the LZP
// pre-pass over the filter's coded bytes; nullopt when the filter's report
// would be 0.
std::optional<SubBlockRecipe> recordFilterRecipe(std::vector<uint8_t> bytes, uint32_t modelLevel, bool lzpPrePass);

}  // namespace unqbz::writer
