// Encoder twin of ValueModel (test support).
//
//   writer::ValueEncoder sizes(1);           // escape mode as the decoder's
//   sizes.encodeValue(enc, 0x123456789ull);  // class 32 escape, state kept
//
// It keeps its own ValueModel (built without a coder, so only its state and
// its width-class model are used) and predicts exactly as decodeValue does.
#pragma once

#include <cstdint>

#include "entropy/value_model.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz::writer {

class ValueEncoder {
public:
    explicit ValueEncoder(uint32_t escapeMode) : state_(escapeMode, nullptr) {}

    // Values of 2^32 and above need escape mode 1 (std::invalid_argument otherwise).
    void encodeValue(RangeEncoder& encoder, uint64_t value);

    const ValueModel& state() const { return state_; }

private:
    ValueModel state_;
};

}  // namespace unqbz::writer
