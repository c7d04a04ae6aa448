// Audio sub-blocks (BlockType 1): PCM samples rebuilt from prediction
// residuals that travel in the block's side data.
//
// Payload, for an output of n > 0 bytes (t = n mod 4):
//   t bytes    the last t output bytes, copied unchanged
//   4 bytes    regionLength, big-endian: the side-data region of this sub-block
// The region is read from both ends: range-coded symbols from its near end
// through the block's backwards side reader, raw bits forwards from its far
// end. Values come in chunks of 2048; 16-bit samples are stored as their low
// 16 bits little-endian, 8-bit ones as (value + 128) mod 256.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codec/bit_reader.h"
#include "entropy/range_decoder.h"
#include "transforms/audio_predictor.h"
#include "transforms/audio_residuals.h"

namespace unqbz {

class AudioDecoder {
public:
    // audioFormat bits: 16-bit samples (else 8-bit), two interleaved channels (else mono).
    static constexpr uint32_t kSixteenBit = 1;
    static constexpr uint32_t kStereo = 2;
    static constexpr uint32_t kChunkValues = 2048;
    static constexpr int64_t kDamaged = -1;

    // modelLevel 0 (plain code, order 8), 1 (bucket code, orders 48/32) or 2
    // (bucket code, orders 96/64); throws ConstructionError for any other level.
    explicit AudioDecoder(uint32_t modelLevel);

    // Decodes n output bytes into out (which must hold n bytes) from payload
    // and the next side-data region of sideReader. Returns the payload bytes
    // consumed (t + 4; 0 for n = 0), or kDamaged: format above 3, n from 1
    // to 3, a payload shorter than t + 4, a region longer than the side data
    // left, or a zero run past its chunk. Never reads outside payload or the
    // side reader's range and never writes outside out[0, n). The side reader
    // is left behind the bytes the region's two readers took.
    int64_t decodeAudio(const uint8_t* payload, uint32_t payloadLength, uint32_t n, uint8_t* out, uint32_t format,
                        DirectionalBitReader& sideReader);

private:
    bool decodeValues(uint8_t* out, uint32_t valueCount, uint32_t format);

    RangeDecoder coder_;
    DirectionalBitReader rawReader_;
    AudioPredictor predictor_;
    std::unique_ptr<AudioResidualCode> residuals_;
    std::array<int32_t, kChunkValues> samples_{};
};

}  // namespace unqbz
