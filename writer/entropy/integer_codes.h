// Encoder twins of the flat integer codes and of FrequencyModel::decodeSymbol
// (test support). Each writes exactly the fields its decoder reads, in order;
// arguments are (encoder, the decoder's parameters..., value).
//
// Models: a FrequencyModel used for encoding must have the same limits as the
// decoder's. Build it with FrequencyModel(FrequencyModel::CoderLimits{}, n)
// where the decoder's model has a coder (limits 16384), or with
// FrequencyModel(nullptr, n) where the decoder's model is built without one,
// then call the same configure/resize/setFrequency... as the decoder does.
#pragma once

#include <cstdint>

#include "entropy/frequency_model.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz::writer {

// Codes symbol through model and adapts it exactly as decodeSymbol does.
void encodeSymbol(RangeEncoder& encoder, FrequencyModel& model, uint32_t symbol);

// value < n for n <= 16384; for larger n any value the pieces can carry
// (value >> 13 <= n >> 13, resp. value >> 26 <= n >> 26).
void encodeUniform(RangeEncoder& encoder, uint32_t n, uint32_t value);
void encodeFlag(RangeEncoder& encoder, uint32_t bit);
// The first nbits bits of buffer, most significant bit of each byte first.
void encodeBitString(RangeEncoder& encoder, const uint8_t* buffer, uint32_t nbits);
void encodeWord32(RangeEncoder& encoder, uint32_t value);
// value must have fewer than max(width, 1) significant bits (value < 2^width).
void encodeWidthValue(RangeEncoder& encoder, uint32_t width, uint32_t value);
// value < 2^bitLength(n - 1), i.e. any value below n.
void encodeBoundedValue(RangeEncoder& encoder, uint32_t n, uint32_t value);
// Class of value through model (which needs more than bitLength(value) - 1
// symbols), then its low bits flat.
void encodeModelWidthValue(RangeEncoder& encoder, FrequencyModel& model, uint32_t value);

// The value within width class w = bitLength(value) - 1 (the class itself is
// coded by the caller).
void encodeClassValue(RangeEncoder& encoder, uint32_t w, uint32_t value);

}  // namespace unqbz::writer
