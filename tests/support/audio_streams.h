// Hand-built audio residual streams: range-coded symbols and raw bits (most
// significant bit first, for a forward reader), and the side-data region they
// make together.
#pragma once

#include <cstdint>
#include <vector>

#include "entropy/frequency_model.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz::test {

struct ResidualStreams {
    ResidualStreams() { coder.startEncoding(range); }

    void raw(uint32_t value, uint32_t width) {
        for (uint32_t i = width; i-- > 0;) {
            if (rawBits % 8 == 0) rawBytes.push_back(0);
            if ((value >> i) & 1) rawBytes.back() |= static_cast<uint8_t>(0x80u >> (rawBits % 8));
            ++rawBits;
        }
    }
    void symbol(FrequencyModel& model, uint32_t s) { writer::encodeSymbol(coder, model, s); }
    void finish() { coder.flushEncoding(); }

    // The region in the backwards side reader's load order: range bytes
    // first, then the raw bytes, which a forward reader takes from the far end.
    std::vector<uint8_t> region() const {
        std::vector<uint8_t> r = range;
        r.insert(r.end(), rawBytes.rbegin(), rawBytes.rend());
        return r;
    }

    std::vector<uint8_t> range;
    writer::RangeEncoder coder;
    std::vector<uint8_t> rawBytes;
    uint32_t rawBits = 0;
};

}  // namespace unqbz::test
