// Adaptive model for sequences of numbers (the directory's numeric fields).
#pragma once

#include <cstdint>

#include "entropy/frequency_model.h"

namespace unqbz {

class ValueModel {
public:
    ValueModel(uint32_t escapeMode, RangeDecoder* coder);

    uint64_t decodeValue();
    int status() const { return status_; }

    // State shared with the encoder twin.
    uint32_t lastValue() const { return lastValue_; }
    uint32_t meanDelta() const { return meanDelta_; }
    uint32_t meanValue() const { return meanValue_; }
    uint32_t escapeMode() const { return escapeMode_; }
    FrequencyModel& model() { return model_; }
    void update(uint32_t value);  // step 5: the running fields after a plain value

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
