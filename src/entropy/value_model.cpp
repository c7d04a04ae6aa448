/*
 * Decodes a sequence of numbers by an adaptive width class followed by flat bits. Two decaying
 * averages, refreshed after each unescaped value, decide whether the next is read plain or as a
 * zigzag difference, so both sides must update alike.
 */
#include "entropy/value_model.h"

#include "entropy/integer_codes.h"

namespace unqbz {

ValueModel::ValueModel(uint32_t escapeMode, RangeDecoder* coder)
    : escapeMode_(escapeMode), coder_(coder), model_(coder, 0) {
    if (escapeMode_ == 0)
        status_ = model_.resize(32);
    else if (escapeMode_ == 1)
        status_ = model_.resize(33);
    model_.configure(1, 16384, 16384);
}

uint64_t ValueModel::decodeValue() {
    RangeDecoder& coder = *coder_;
    const uint32_t w = model_.decodeSymbol();
    if (w == 32) {
        // Escape: a full 64-bit value; the running fields are not touched.
        const uint64_t hi = decodeWidthValue(coder, 32);
        const uint64_t lo = decodeWord32(coder);
        return (hi << 32) | lo;
    }
    const uint32_t r = decodeClassValue(coder, w);
    uint32_t value = r;
    // Odd codes are negative differences: r = 5 adds ~2, which is -3 modulo 2^32.
    if (meanDelta_ < meanValue_) value = (r & 1) == 0 ? lastValue_ + (r >> 1) : lastValue_ + ~(r >> 1);
    update(value);
    return value;
}

uint32_t ValueModel::zigzag(uint32_t value, uint32_t previous) {
    const uint32_t d = value - previous;
    // d read as signed: 2d when d >= 0, else 2(-d - 1) + 1.
    return (d & 0x80000000u) == 0 ? d << 1 : ((~d) << 1) | 1;
}

void ValueModel::update(uint32_t value) {
    const uint32_t z = zigzag(value, lastValue_);
    lastValue_ = value;
    // Both averages decay alike, a constant input x settling near 2x/3, so they compare directly.
    meanValue_ = (meanValue_ >> 2) + (value >> 1);
    meanDelta_ = (z >> 1) + (meanDelta_ >> 2);
}

}  // namespace unqbz
