// Entropy stage of the block codec: rebuilds a block's BWT output from its
// symbol payload (a distance code with implicit runs).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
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
constexpr uint32_t log2Floor(uint32_t x) { return x == 0 ? 0 : static_cast<uint32_t>(std::bit_width(x)) - 1; }

// Class of a gap or distance v: 0, 1, then 2 + floor(log2(v - 2)).
constexpr uint32_t valueClass(uint32_t v) { return v <= 1 ? v : log2Floor(v - 2) + 2; }

// Smallest value of class s (s >= 2): 2, then 2 + 2^(s - 2).
constexpr uint32_t classBase(uint32_t s) {
    const uint32_t e = s - 2;
    return 2 + ((uint32_t{1} << e) >> (e == 0 ? 1 : 0));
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
    // 2 + log2Floor(x - 2) as 1 + bit width, without a branch on the data.
    const uint32_t wide = 1 + static_cast<uint32_t>(std::bit_width((x - 2) | 1));
    const uint32_t small = 0u - static_cast<uint32_t>(x <= 1);
    const uint32_t ci = (x & small) | (wide & ~small);
    return kContextMap[std::min(ci, 31u)];
}

// New prediction and error after a distance d coded in class s by model m.
struct Prediction {
    int32_t distance;
    int32_t error;
};
Prediction adaptPrediction(Prediction old, uint32_t d, uint32_t s, uint32_t m);
// floor(x / d) without a division, for x < 2^31 and d from 1 to 32.
uint32_t divideSmall(uint32_t x, uint32_t d);

// Class count and next threshold for x free positions after the head's run.
struct Refit {
    uint32_t classes;
    uint32_t threshold;
};
Refit refitFor(uint32_t x);

// The adaptive state of the code, shared by the decoder and its encoder twin:
// the 46 models, the per-value predictions and the class count in use.
class Models {
public:
    Models();  // throws when a model cannot be sized

    // Re-initialises every statistic for a block of n bytes (1 to
    // kMaxBlockLength) and attaches coder (null for the encoder) to the models.
    void beginBlock(uint32_t n, RangeDecoder* coder);
    // Fits the distance models to x free positions; returns the next threshold.
    uint32_t refit(uint32_t x);
    // Sizes the gap model for rem positions left.
    void fitGap(uint32_t rem) { gapModel.resize(rem <= 1 ? rem : log2Floor(rem - 2) + 3); }
    // Distance model for the next distance of value v.
    uint32_t modelFor(uint8_t v) const { return modelOf_[v]; }
    Prediction prediction(uint8_t v) const { return {predictedDistance_[v], predictionError_[v]}; }
    // Adapts v's prediction after distance d coded in class s by model m.
    void adapt(uint8_t v, uint32_t d, uint32_t s, uint32_t m) { predict(v, adaptPrediction(prediction(v), d, s, m)); }
    // Sets v's prediction, and the model it chooses.
    void predict(uint8_t v, Prediction p) {
        predictedDistance_[v] = p.distance;
        predictionError_[v] = p.error;
        modelOf_[v] = static_cast<uint8_t>(modelForPrediction(p.distance));
    }

    uint32_t distanceClasses = kInitialClasses;
    std::array<FrequencyModel, kDistanceModelCount> distanceModels;
    std::array<FrequencyModel, kMantissaModelCount> mantissaModels;
    FrequencyModel gapModel;

private:
    // Set only through predict and beginBlock, so that modelOf_ stays
    // modelForPrediction of each predicted distance.
    std::array<int32_t, 256> predictedDistance_{};
    std::array<int32_t, 256> predictionError_{};
    std::array<uint8_t, 256> modelOf_{};
};

inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;

// The pending list: the next known positions of the values in play (at most
// 256), sorted, then the block length as sentinel, then padding entries of
// kPendingPad that the insertion may read and write back unchanged.
inline constexpr uint32_t kPendingPadding = 24;
inline constexpr uint32_t kPendingPad = 0x7FFFFFFF;
using PendingList = std::array<uint32_t, 257 + kPendingPadding>;
// A list with every entry set to the pad.
inline PendingList emptyPendingList() {
    PendingList list;
    list.fill(kPendingPad);
    return list;
}

// Drops the head of pending (count values and the sentinel) and inserts its
// next occurrence: the position with exactly d free (not pending) positions
// between the new head and itself. Returns that position, or kNoPosition when
// it would not lie before the sentinel (pending is then unusable).
uint32_t insertAfterHead(PendingList& pending, uint32_t count, uint32_t d);
// Its two forms: 128-bit vectors (or plain code), and 256-bit vectors, which
// only a processor with platform::haveWideVectors() may run.
uint32_t insertAfterHeadBaseline(PendingList& pending, uint32_t count, uint32_t d);
uint32_t insertAfterHeadWide(PendingList& pending, uint32_t count, uint32_t d);

// The decoding loop's two forms: 128-bit vectors (or plain code), and
// 256-bit vectors (the wide insertion, and the symbol search by products),
// which only a processor with platform::haveWideVectors() may run. Both
// decode alike.
enum class LoopForm { baseline, wide };
// The form decodeSymbols and insertAfterHead run on this processor.
LoopForm chosenLoopForm();

// Drops the head of pending (count values and the sentinel n); returns the new count.
inline uint32_t dropHead(PendingList& pending, uint32_t count, uint32_t n) {
    for (uint32_t k = 0; k < count; ++k) pending[k] = pending[k + 1];
    --count;
    pending[count] = n;
    return count;
}

}  // namespace post_bwt

class PostBwtDecoder {
public:
    PostBwtDecoder() = default;  // throws when a model cannot be sized

    // Rebuilds n bytes into out. Returns n on success, 0 on a damaged payload
    // (or n = 0, or n beyond the longest block).
    uint32_t decodeSymbols(uint8_t* out, uint32_t n, RangeDecoder& coder, DirectionalBitReader& rawBits);
    // The same in the given form of the loop.
    uint32_t decodeSymbols(uint8_t* out, uint32_t n, RangeDecoder& coder, DirectionalBitReader& rawBits,
                           post_bwt::LoopForm form);

    uint32_t distanceClasses() const { return models_.distanceClasses; }
    const FrequencyModel& distanceModel(uint32_t i) const { return models_.distanceModels[i]; }
    const FrequencyModel& mantissaModel(uint32_t k) const { return models_.mantissaModels[k]; }
    const FrequencyModel& gapModel() const { return models_.gapModel; }

    // Block initialisation alone (models and predictions for a block of n bytes).
    void beginBlock(uint32_t n, RangeDecoder* coder) { models_.beginBlock(n, coder); }

private:
    post_bwt::Models models_;
};

}  // namespace unqbz
