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

#include "codec/post_bwt.h"

namespace unqbz::writer {

class PostBwtEncoder {
public:

    // Codes bwtOutput (1 to 0x1FFFFFF bytes) as one block payload. An empty
    // input gives an empty payload; a longer one throws std::length_error.
    std::vector<uint8_t> encode(std::span<const uint8_t> bwtOutput);

private:
    post_bwt::Models models_;
};

// One-shot form of PostBwtEncoder::encode.
std::vector<uint8_t> encodePostBwt(std::span<const uint8_t> bwtOutput);

}  // namespace unqbz::writer
