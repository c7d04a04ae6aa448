// Adaptive model for sequences of numbers (the directory's numeric fields).
#pragma once

#include <cstdint>

#include "entropy/frequency_model.h"

namespace unqbz {

class ValueModel {
public:
    ValueModel(uint32_t escapeMode, RangeDecoder* coder);

    // Class 32 (escape mode 1 only) carries a 64-bit value and leaves the
    // running fields alone; other values are plain or zigzag differences.
    uint64_t decodeValue();
    int status() const { return status_; }

    // State shared with the encoder twin.
    uint32_t lastValue() const { return lastValue_; }
    uint32_t meanDelta() const { return meanDelta_; }
    uint32_t meanValue() const { return meanValue_; }
    uint32_t escapeMode() const { return escapeMode_; }
    FrequencyModel& model() { return model_; }
    void update(uint32_t value);  // the running fields after a plain value
    // True when the next plain value is coded as a zigzag difference.
    bool predicting() const { return meanDelta_ < meanValue_; }
    // The zigzag code of value - previous (signed 32-bit difference).
    static uint32_t zigzag(uint32_t value, uint32_t previous);

private:
    int status_ = 0;
    uint32_t lastValue_ = 0;
    uint32_t meanDelta_ = 0;
    uint32_t meanValue_ = 0;
    uint32_t escapeMode_ = 0;
    RangeDecoder* coder_ = nullptr;
    FrequencyModel model_;
};

}  // namespace unqbz
