// Forward Burrows–Wheeler transform over sorted cyclic rotations (encoder twin
// of codec/inverse_bwt.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace unqbz::writer {

// Writes the last column of the sorted rotation matrix of `in` to `out` and
// returns the row holding `in` itself (0 for inputs shorter than 2 bytes).
// Throws std::length_error above 2^31 - 1 bytes.
uint32_t forwardBwt(std::span<const uint8_t> in, std::vector<uint8_t>& out);

// The same, returning the last column and storing the row in `primary`.
std::vector<uint8_t> forwardBwt(std::span<const uint8_t> in, uint32_t& primary);

}  // namespace unqbz::writer
