#include "transforms/audio_predictor.h"

#include <algorithm>
#include <cstring>

// The dot products run as plain loops the compiler vectorises. On x86-64
// builds with GCC or Clang the two hot functions are also compiled for AVX2
// and the better one is picked when the program starts; integer arithmetic
// makes both give the same results. (Not under the sanitizers: their
// run-time is not ready when the choice is made.)
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define UNQBZ_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef UNQBZ_VECTOR_CLONES
#define UNQBZ_VECTOR_CLONES
#endif

namespace unqbz {

namespace {

// Right shift of each group of eight taps after the first.
constexpr std::array<uint32_t, PredictionFilter::kMaxOrder / PredictionFilter::kGroup> kGroupShift = {
    0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4};

// The products' group sums, each group shifted by its amount, all modulo
// 2^32 (unsigned arithmetic keeps the wrap defined).
inline uint32_t groupedSum(const uint32_t* products, uint32_t groups) {
    uint32_t total = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t* p = products + g * PredictionFilter::kGroup;
        const uint32_t sum = ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7]));
        total += static_cast<uint32_t>(static_cast<int32_t>(sum) >> kGroupShift[g]);
    }
    return total;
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

// The products go through a small buffer so that the multiply (and the
// coefficient update) run as plain loops over all taps, which vectorise.
UNQBZ_VECTOR_CLONES int32_t PredictionFilter::dot(const int32_t* h) const {
    alignas(64) std::array<uint32_t, kMaxOrder> products;
    const int32_t* c = coeff_.data();
    for (uint32_t j = 0; j < order_; ++j) products[j] = static_cast<uint32_t>(c[j]) * static_cast<uint32_t>(h[j]);
    return static_cast<int32_t>(groupedSum(products.data(), order_ / kGroup));
}

UNQBZ_VECTOR_CLONES int32_t PredictionFilter::predictAndAdapt(int32_t x, int32_t e) {
    push(x);
    const int32_t* h = history();
    int32_t* c = coeff_.data();
    const int32_t direction = (e > 0) - (e < 0);
    const uint32_t n = order_;  // a local bound: the stores to c cannot change it
    alignas(64) std::array<uint32_t, kMaxOrder> products;
    for (uint32_t j = 0; j < n; ++j) {
        products[j] = static_cast<uint32_t>(c[j]) * static_cast<uint32_t>(h[j]);
        c[j] += direction * ((h[j] > 0) - (h[j] < 0));
    }
    return static_cast<int32_t>(groupedSum(products.data(), n / kGroup));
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
