// Adaptive frequency table over a small alphabet.
#pragma once

#include <cstdint>
#include <vector>

#include "entropy/range_decoder.h"

namespace unqbz {

class FrequencyModel {
public:
    // Tag for a model that codes through a coder with the range coder's limits
    // (16384) but has no RangeDecoder: the encoder twins build their models so.
    struct CoderLimits {};

    // Throws ConstructionError on a failed resize when initialCount is not 0.
    explicit FrequencyModel(RangeDecoder* coder = nullptr, uint32_t initialCount = 0);
    explicit FrequencyModel(CoderLimits, uint32_t initialCount = 0);

    void configure(uint32_t increment, uint32_t freqLimit, uint32_t totalLimit);
    void attachCoder(RangeDecoder* coder);
    int resize(uint32_t count);  // 0 success, 1 allocation failure, 2 too many symbols
    void reset();
    void rescale();
    uint32_t decodeSymbol();
    void setFrequency(uint32_t symbol, uint32_t value);
    void lowerFrequency(uint32_t symbol, uint32_t amount);
    void raiseFrequency(uint32_t symbol, uint32_t amount);

    RangeDecoder* coder() const { return coder_; }
    uint32_t count() const { return count_; }
    uint32_t total() const { return total_; }
    uint32_t frequency(uint32_t symbol) const { return freq_[symbol]; }
    uint32_t increment() const { return increment_; }
    uint32_t freqLimit() const { return freqLimit_; }
    uint32_t totalLimit() const { return totalLimit_; }
    // The largest total of the coder the limits were taken from (0xFFFFFFFF
    // for a model without one).
    uint32_t coderMaximum() const { return maxTotal_; }

    // The two halves of a coding step shared with the encoder twin:
    // prepare() rescales when the total is over its limit; commit() adapts.
    void prepare() {
        if (total_ > totalLimit_) rescale();
    }
    void commit(uint32_t symbol) {
        total_ += increment_;
        freq_[symbol] += increment_;
        if (freq_[symbol] > freqLimit_) rescale();
    }
    // Sum of the frequencies below symbol.
    uint32_t cumulative(uint32_t symbol) const;

private:
    RangeDecoder* coder_ = nullptr;
    std::vector<uint32_t> freq_;
    uint32_t increment_ = 1;
    uint32_t freqLimit_ = 0;
    uint32_t totalLimit_ = 0;
    uint32_t total_ = 0;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t maxTotal_ = 0xFFFFFFFF;
    bool limited_ = false;  // built for a coder: resize is bounded by maxTotal_
};

}  // namespace unqbz
