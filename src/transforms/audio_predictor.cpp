#include "transforms/audio_predictor.h"

#include <algorithm>
#include <cstring>

namespace unqbz {

namespace {

// Right shift of each group of eight taps after the first.
constexpr std::array<uint32_t, PredictionFilter::kMaxOrder / PredictionFilter::kGroup> kGroupShift = {
    0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4};

// One group's products, summed modulo 2^32. Unsigned arithmetic keeps the
// wrap defined; the fixed trip count of 8 lets the compiler vectorise it.
inline uint32_t groupSum(const int32_t* c, const int32_t* h) {
    uint32_t sum = 0;
    for (uint32_t j = 0; j < PredictionFilter::kGroup; ++j)
        sum += static_cast<uint32_t>(c[j]) * static_cast<uint32_t>(h[j]);
    return sum;
}

inline uint32_t shiftedGroup(uint32_t sum, uint32_t g) {
    return static_cast<uint32_t>(static_cast<int32_t>(sum) >> kGroupShift[g]);
}

}  // namespace

void PredictionFilter::reset() {
    coeff_.fill(0);
    window_.fill(0);
    pos_ = kWindow - order_;
}

void PredictionFilter::slide() {
    // pos_ is 0: the history is window_[0 .. order_ - 1]; move it to the top.
    std::memmove(window_.data() + (kWindow - order_), window_.data(), order_ * sizeof(int32_t));
    pos_ = kWindow - order_;
}

int32_t PredictionFilter::dot(const int32_t* h) const {
    const int32_t* c = coeff_.data();
    uint32_t total = 0;
    for (uint32_t g = 0; g < order_ / kGroup; ++g) total += shiftedGroup(groupSum(c + g * kGroup, h + g * kGroup), g);
    return static_cast<int32_t>(total);
}

int32_t PredictionFilter::predictAndAdapt(int32_t x, int32_t e) {
    push(x);
    const int32_t* h = history();
    int32_t* c = coeff_.data();
    const int32_t direction = (e > 0) - (e < 0);
    uint32_t total = 0;
    for (uint32_t g = 0; g < order_ / kGroup; ++g) {
        int32_t* cg = c + g * kGroup;
        const int32_t* hg = h + g * kGroup;
        uint32_t sum = 0;
        for (uint32_t j = 0; j < kGroup; ++j) {
            sum += static_cast<uint32_t>(cg[j]) * static_cast<uint32_t>(hg[j]);
            cg[j] += direction * ((hg[j] > 0) - (hg[j] < 0));
        }
        total += shiftedGroup(sum, g);
    }
    return static_cast<int32_t>(total);
}

AudioPredictor::AudioPredictor(AudioOrders orders)
    : stageY_(orders.main, orders.cross, 10, 1), stageX_(orders.main, orders.cross, 9, 2), mono_(orders.main, 8) {
    setUp(8);
}

void AudioPredictor::setUp(uint32_t bits) {
    rangeY_ = 1u << (bits - 1);
    rangeX_ = 1u << bits;
    shiftY_ = (bits + bits / 8 + 2) >> 2;
    shiftX_ = (bits + (bits + 1) / 8 + 3) >> 2;
    multiplierY_ = static_cast<int32_t>((1u << shiftY_) - 1);
    multiplierX_ = static_cast<int32_t>((1u << shiftX_) - 1);
    stageY_.reset(rangeY_);
    stageX_.reset(rangeX_);
    mono_.reset(rangeY_);
    zY_ = 0;
    zX_ = 0;
}

void AudioPredictor::reconstructMono(std::span<int32_t> values) {
    for (int32_t& v : values) v = firstOrderY(mono_.decode(v));
}

void AudioPredictor::reconstructStereo(std::span<int32_t> values) {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        const int32_t x = firstOrderX(stageX_.decode(values[i], zY_));
        const int32_t y = firstOrderY(stageY_.decode(values[i + 1], x));
        values[i] = x;
        values[i + 1] = y;
    }
}

int32_t AudioPredictor::monoResidual(int32_t value) {
    const int32_t y = wrapToRange(static_cast<uint32_t>(value) - static_cast<uint32_t>((multiplierY_ * zY_) >> shiftY_), rangeY_);
    zY_ = value;
    return mono_.encode(y);
}

void AudioPredictor::stereoResiduals(int32_t x, int32_t y, int32_t& eX, int32_t& eY) {
    const int32_t yX = wrapToRange(static_cast<uint32_t>(x) - static_cast<uint32_t>((multiplierX_ * zX_) >> shiftX_), rangeX_);
    eX = stageX_.encode(yX, zY_);
    zX_ = x;
    const int32_t yY = wrapToRange(static_cast<uint32_t>(y) - static_cast<uint32_t>((multiplierY_ * zY_) >> shiftY_), rangeY_);
    eY = stageY_.encode(yY, zX_);
    zY_ = y;
}

}  // namespace unqbz
