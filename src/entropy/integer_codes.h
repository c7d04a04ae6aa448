// Flat integer codes read through the range decoder.
#pragma once

#include <cstdint>

#include "entropy/frequency_model.h"
#include "entropy/range_decoder.h"

namespace unqbz {

// Significant bits of x, with bitLength(0) = bitLength(1) = 1.
uint32_t bitLength(uint32_t x);

// A value below n (n <= 16384: one symbol; up to 2^26: two pieces; above:
// three). The pieces are flat over their own ranges, so for n > 16384 the
// result may exceed n - 1: callers that index with it check it.
uint32_t decodeUniform(RangeDecoder& coder, uint32_t n);
uint32_t decodeFlag(RangeDecoder& coder);
// nbits raw bits: whole bytes first, then the remaining bits left-aligned in
// the next byte with its low bits zero. Writes (nbits + 7) / 8 bytes.
void decodeBitString(RangeDecoder& coder, uint8_t* buffer, uint32_t nbits);
uint32_t decodeWord32(RangeDecoder& coder);
// Width class below width (at most 32), then the value of that class. A
// width above 32 is a caller fault: classes of 32 and more set the error flag
// and read as 0.
uint32_t decodeWidthValue(RangeDecoder& coder, uint32_t width);
uint32_t decodeBoundedValue(RangeDecoder& coder, uint32_t n);
uint32_t decodeModelWidthValue(FrequencyModel& model);

// The value of width class w (w = 0: a flag, else 2^w OR w flat bits), shared
// by the width codes and the value model.
uint32_t decodeClassValue(RangeDecoder& coder, uint32_t w);

}  // namespace unqbz
