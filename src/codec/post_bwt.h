// Entropy stage of the block codec: rebuilds a block's BWT output from its
// symbol payload (a distance code with implicit runs).
#pragma once

#include <array>
#include <cstdint>

#include "codec/bit_reader.h"
#include "entropy/frequency_model.h"
#include "entropy/range_decoder.h"

namespace unqbz {

// Constant tables shared with the encoder twin.
namespace post_bwt {

inline constexpr uint32_t kMaxBlockLength = 0x1FFFFFF;  // longest block the code covers
inline constexpr uint32_t kEscapeDistance = 0x2000000;
inline constexpr uint32_t kDistanceModelCount = 20;
inline constexpr uint32_t kMantissaModelCount = 25;
inline constexpr uint32_t kDistanceSymbols = 28;  // capacity of a distance model
inline constexpr uint32_t kGapSymbols = 27;        // capacity of the gap model
inline constexpr uint32_t kInitialClasses = 27;

// floor(log2(x)), and 0 for x = 0.
constexpr uint32_t log2Floor(uint32_t x) {
    uint32_t r = 0;
    while (x > 1) {
        x >>= 1;
        ++r;
    }
    return r;
}

// Class of a gap or distance v: 0, 1, then 2 + floor(log2(v - 2)).
constexpr uint32_t valueClass(uint32_t v) { return v <= 1 ? v : log2Floor(v - 2) + 2; }

// Smallest value of class s (s >= 2).
constexpr uint32_t classBase(uint32_t s) {
    const uint32_t e = s - 2;
    return 2 + (e > 0 ? (uint32_t{1} << e) : 0);
}

// Log-scaled predicted distance → distance model number.
inline constexpr std::array<uint8_t, 32> kContextMap = {
    0,  1,  1,  2,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
    14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 19};

struct ModelConfig {
    uint32_t increment;
    uint32_t freqLimit;
    uint32_t totalLimit;
};

extern const std::array<ModelConfig, kDistanceModelCount> kDistanceConfig;
// Initial frequency minus one per class.
extern const std::array<std::array<uint8_t, kDistanceSymbols>, kDistanceModelCount> kDistanceInit;
// Symbols per mantissa model and their initial frequency minus one.
extern const std::array<uint8_t, kMantissaModelCount> kMantissaSize;
extern const std::array<std::array<uint8_t, 8>, kMantissaModelCount> kMantissaInit;

// Distance model chosen by a predicted distance.
constexpr uint32_t modelForPrediction(int32_t predicted) {
    const uint32_t x = predicted < 0 ? 0 : static_cast<uint32_t>(predicted);
    uint32_t ci = x <= 1 ? x : 2 + log2Floor(x - 2);
    if (ci > 31) ci = 31;
    return kContextMap[ci];
}

// New prediction and error after a distance d coded in class s by model m.
struct Prediction {
    int32_t distance;
    int32_t error;
};
Prediction adaptPrediction(Prediction old, uint32_t d, uint32_t s, uint32_t m);

// Class count and next threshold for x free positions after the head's run.
struct Refit {
    uint32_t classes;
    uint32_t threshold;
};
Refit refitFor(uint32_t x);

}  // namespace post_bwt

class PostBwtDecoder {
public:
    PostBwtDecoder();  // throws when a model cannot be sized

    // Rebuilds n bytes into out. Returns n on success, 0 on a damaged payload
    // (or n = 0, or n beyond the longest block).
    uint32_t decodeSymbols(uint8_t* out, uint32_t n, RangeDecoder& coder, DirectionalBitReader& rawBits);

    uint32_t distanceClasses() const { return distanceClasses_; }
    const FrequencyModel& distanceModel(uint32_t i) const { return distanceModels_[i]; }
    const FrequencyModel& mantissaModel(uint32_t k) const { return mantissaModels_[k]; }
    const FrequencyModel& gapModel() const { return gapModel_; }

    // Block initialisation alone (models and predictions for a block of n bytes).
    void beginBlock(uint32_t n, RangeDecoder* coder);

private:
    uint32_t refit(uint32_t x);
    bool coderFailed(const RangeDecoder& coder, bool full) const;

    uint32_t distanceClasses_ = post_bwt::kInitialClasses;
    std::array<int32_t, 256> predictedDistance_{};
    std::array<int32_t, 256> predictionError_{};
    std::array<FrequencyModel, post_bwt::kDistanceModelCount> distanceModels_;
    std::array<FrequencyModel, post_bwt::kMantissaModelCount> mantissaModels_;
    FrequencyModel gapModel_;
};

}  // namespace unqbz
