// Flat integer codes read through the range decoder.
#pragma once

#include <cstdint>

#include "entropy/frequency_model.h"
#include "entropy/range_decoder.h"

namespace unqbz {

// Significant bits of x, with bitLength(0) = bitLength(1) = 1.
uint32_t bitLength(uint32_t x);

uint32_t decodeUniform(RangeDecoder& coder, uint32_t n);
uint32_t decodeFlag(RangeDecoder& coder);
void decodeBitString(RangeDecoder& coder, uint8_t* buffer, uint32_t nbits);
uint32_t decodeWord32(RangeDecoder& coder);
uint32_t decodeWidthValue(RangeDecoder& coder, uint32_t width);
uint32_t decodeBoundedValue(RangeDecoder& coder, uint32_t n);
uint32_t decodeModelWidthValue(FrequencyModel& model);

}  // namespace unqbz
