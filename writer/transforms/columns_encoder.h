// Writer twins of the column and fixed-layout decoders (test support):
// column transposition, run-length and delta coding, and the choice of a
// record width.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "writer/codec/block_writer.h"

namespace unqbz::writer {

// What decodeColumns (columnCount) turns back into data: the last column of
// the records first, the first column last.
std::vector<uint8_t> encodeColumns(std::span<const uint8_t> data, uint32_t columnCount);

// What decodeRunLength turns back into data: each maximal run of two or more
// equal bytes as the pair, a count byte and continuation bytes.
std::vector<uint8_t> encodeRunLength(std::span<const uint8_t> data);

// What decodeDelta (distance) turns back into data.
std::vector<uint8_t> encodeDelta(std::span<const uint8_t> data, uint32_t distance);

// The fixed layout's coded input, or none when the decoder would not read it
// as the fixed layout (data shorter than kFixedLayoutMinimum, or a coded form
// of at most kColumnFormLimit bytes).
std::optional<std::vector<uint8_t>> encodeFixedLayout(std::span<const uint8_t> data);

// BlockType 3 in the column form. Throws std::invalid_argument for a count
// above 255, or count 0 for more than kColumnFormLimit bytes (which would be
// read as the fixed layout).
TypeEncoder columnsEncoder(uint32_t columnCount);

// BlockType 3 in the fixed-layout form; throws std::invalid_argument where
// encodeFixedLayout gives none.
TypeEncoder fixedLayoutEncoder();

// The record width (2..255) whose columns repeat best, or 1 when no width
// stands out (from the average distance and from byte-to-byte repetition).
uint32_t chooseColumnCount(std::span<const uint8_t> data);

}  // namespace unqbz::writer
