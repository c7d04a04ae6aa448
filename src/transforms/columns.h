// Fixed-size records: the column form (bytes regrouped column by column) and
// the fixed layout (run-length coded, with byte deltas in some of its areas).
//
// Failure signal: decodeRunLength and decodeFixedLayout return the output
// length, or -1 when the input is damaged. No function here reads outside
// its source span or writes outside its destination span.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace unqbz {

// With columnCount 0, inputs up to this length take the column form (a copy).
inline constexpr uint32_t kColumnFormLimit = 8192;

// One area of the fixed layout: offsets [start, end) of the run-length
// decoded bytes and of the output; delta distance, 0 for bytes stored as
// they are. Behind the last area, everything up to the end is a delta at
// distance kFixedLayoutTailDistance.
struct FixedLayoutArea {
    uint32_t start;
    uint32_t end;
    uint32_t distance;
};
inline constexpr std::array<FixedLayoutArea, 5> kFixedLayout = {{
    {0, 36, 0},
    {36, 1860, 8},
    {1860, 2316, 0},
    {2316, 2652, 13},
    {2652, 5712, 0},
}};
inline constexpr uint32_t kFixedLayoutMinimum = 5712;
inline constexpr uint32_t kFixedLayoutTailDistance = 13;

// Column form: src holds the records' last column first and their first
// column last; dst (the same size as src) receives the records. Columns wholly
// beyond the end take no bytes; columnCount 0 and 1 copy.
void decodeColumns(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t columnCount);

// Run-length form with repeat count 1: every pair of equal bytes is followed
// by a count byte c (the pair plus (c - byte) mod 256 more copies) and by
// continuation bytes equal to the repeated byte (256 more each); the byte
// after them is a literal. A pair at the very end (no count byte) stands for
// itself. Returns the bytes written to out, or -1 when they would not fit.
int64_t decodeRunLength(std::span<const uint8_t> src, std::span<uint8_t> out);

// dst[k] = src[k] + dst[k - distance] (mod 256) from k = distance on; the
// first distance bytes (all of them for distance 0) are copied. dst has src's
// size and does not overlap it.
void decodeDelta(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t distance);

// Fixed-layout form: src is run-length decoded into scratch, then each area is
// copied or delta decoded into dst. Returns the run-length decoded length, or
// -1 when it is below kFixedLayoutMinimum or does not fit scratch or dst.
// src must not overlap scratch or dst.
int64_t decodeFixedLayout(std::span<const uint8_t> src, std::span<uint8_t> scratch, std::span<uint8_t> dst);

}  // namespace unqbz
