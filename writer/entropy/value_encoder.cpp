/*
 * Values are coded as a width class plus low bits, after prediction from the last value when the
 * model is predicting; those of 2^32 and above take an escape.
 */
#include "writer/entropy/value_encoder.h"

#include <stdexcept>

#include "entropy/integer_codes.h"
#include "writer/entropy/integer_codes.h"

namespace unqbz::writer {

void ValueEncoder::encodeValue(RangeEncoder& encoder, uint64_t value) {
    const auto hi = static_cast<uint32_t>(value >> 32);
    const auto lo = static_cast<uint32_t>(value);
    if (hi != 0) {
        if (state_.escapeMode() != 1) throw std::invalid_argument("ValueEncoder: value needs escape mode 1");
        encodeSymbol(encoder, state_.model(), 32);
        encodeWidthValue(encoder, 32, hi);
        encodeWord32(encoder, lo);
        return;
    }
    const uint32_t r = state_.predicting() ? ValueModel::zigzag(lo, state_.lastValue()) : lo;
    const uint32_t w = bitLength(r) - 1;
    encodeSymbol(encoder, state_.model(), w);
    encodeClassValue(encoder, w, r);
    // The model learns the value itself, not the coded difference, and only after coding, when the
    // decoder knows it too.
    state_.update(lo);
}

}  // namespace unqbz::writer
