// Encoder twin of the post-BWT symbol decoder (test support).
//
// The payload it produces is the layout the block framing hands to the
// decoder: the range-coded symbols from the first byte forwards, and the raw
// bits packed from the last byte backwards (each byte most significant bit
// first), with no length field in between.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "entropy/frequency_model.h"

namespace unqbz::writer {

class PostBwtEncoder {
public:
    PostBwtEncoder();

    // Codes bwtOutput (1 to 0x1FFFFFF bytes) as one block payload. An empty
    // input gives an empty payload; a longer one throws std::length_error.
    std::vector<uint8_t> encode(std::span<const uint8_t> bwtOutput);

private:
    void beginBlock(uint32_t n);
    uint32_t refit(uint32_t x);

    uint32_t distanceClasses_ = 0;
    std::array<int32_t, 256> predictedDistance_{};
    std::array<int32_t, 256> predictionError_{};
    std::array<FrequencyModel, 20> distanceModels_;
    std::array<FrequencyModel, 25> mantissaModels_;
    FrequencyModel gapModel_;
};

// One-shot form of PostBwtEncoder::encode.
std::vector<uint8_t> encodePostBwt(std::span<const uint8_t> bwtOutput);

}  // namespace unqbz::writer
