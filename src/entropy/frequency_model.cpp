#include "entropy/frequency_model.h"

#include <algorithm>
#include <new>

#include "platform/construction_error.h"

namespace unqbz {

FrequencyModel::FrequencyModel(RangeDecoder* coder, uint32_t initialCount) : coder_(coder) {
    if (coder_ != nullptr) {
        maxTotal_ = coder_->maxTotalFrequency();
        limited_ = true;
    }
    totalLimit_ = freqLimit_ = maxTotal_;
    if (initialCount != 0 && resize(initialCount) != 0) throw ConstructionError();
}

FrequencyModel::FrequencyModel(CoderLimits, uint32_t initialCount)
    : maxTotal_(RangeDecoder::maxTotalFrequency()), limited_(true) {
    totalLimit_ = freqLimit_ = maxTotal_;
    if (initialCount != 0 && resize(initialCount) != 0) throw ConstructionError();
}

void FrequencyModel::configure(uint32_t increment, uint32_t freqLimit, uint32_t totalLimit) {
    totalLimit_ = std::min(totalLimit, maxTotal_);
    freqLimit_ = std::min(freqLimit, maxTotal_);
    increment_ = increment == 0 ? 1 : increment;
    cumValid_ = false;
}

bool FrequencyModel::rebuildCumulative() {
    if (coder_ == nullptr || count_ == 0 || total_ > RangeDecoder::kMaxTotalFrequency ||
        increment_ >= 0x8000 - RangeDecoder::kMaxTotalFrequency)
        return false;
    // Lanes past padded stay as they are: lane count (0) ends every search.
    const size_t padded = (size_t{count_} / kLaneBlock + 1) * kLaneBlock;
    if (suffix_.size() < padded) return false;
    uint32_t sum = 0;
    for (size_t j = padded; j-- > count_;) suffix_[j] = 0;
    for (uint32_t j = count_; j-- > 0;) {
        sum += freq_[j];
        suffix_[j] = static_cast<uint16_t>(sum);
    }
    cumValid_ = true;
    return true;
}

void FrequencyModel::attachCoder(RangeDecoder* coder) {
    coder_ = coder;
    cumValid_ = false;
    if (coder_ == nullptr) return;
    maxTotal_ = coder_->maxTotalFrequency();
    limited_ = true;
    if (maxTotal_ < totalLimit_ || totalLimit_ == 0) totalLimit_ = maxTotal_;
}

int FrequencyModel::resize(uint32_t count) {
    cumValid_ = false;
    if (count <= capacity_) {
        // Within the table: symbols come and go at the top with their stored frequencies.
        while (count_ < count) total_ += freq_[count_++];
        while (count_ > count) total_ -= freq_[--count_];
        return 0;
    }
    if (limited_ && count > maxTotal_) return 2;
    std::vector<uint32_t> table;
    std::vector<uint16_t> sums;
    try {
        table.resize(count);
        sums.resize((size_t{count} / kLaneBlock + 1) * kLaneBlock);
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (const std::length_error&) {
        return 1;
    }
    freq_ = std::move(table);
    suffix_ = std::move(sums);
    capacity_ = count_ = count;
    reset();
    return 0;
}

void FrequencyModel::reset() {
    cumValid_ = false;
    std::fill(freq_.begin(), freq_.begin() + count_, 1u);
    total_ = count_;
}

void FrequencyModel::rescale() {
    // Halving rounds up, so a table of ones cannot shrink further: stop when a
    // pass changes nothing even if the total is still above its limit.
    cumValid_ = false;
    bool changed;
    do {
        changed = false;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count_; ++i) {
            const uint32_t f = freq_[i];
            const uint32_t h = f - (f >> 1);
            changed |= h != f;
            freq_[i] = h;
            sum += h;
        }
        total_ = sum;
    } while (total_ > totalLimit_ && changed);
}

uint32_t FrequencyModel::cumulative(uint32_t symbol) const {
    uint32_t cum = 0;
    for (uint32_t i = 0; i < symbol && i < count_; ++i) cum += freq_[i];
    return cum;
}

// The plain walk, for tables the 16-bit sums cannot hold (and no coder: a
// caller fault that crashes as before).
uint32_t FrequencyModel::decodeSymbolWalking() {
    RangeDecoder& coder = *coder_;
    uint32_t v = coder.getFrequency(total_);
    if (count_ == 0) [[unlikely]] {
        // Nothing to decode: the total of 0 has already raised the error flag.
        coder.decodeUpdate(0, 1, 1);
        return 0;
    }
    const uint32_t* f = freq_.data();
    uint32_t cum = 0;
    uint32_t i = 0;
    while (v >= f[i]) {
        v -= f[i];
        cum += f[i];
        if (++i == count_) [[unlikely]] {
            // Only a total that disagrees with the table gets here.
            --i;
            cum -= f[i];
            break;
        }
    }
    coder.decodeUpdate(cum, f[i], total_);
    commit(i);
    return i;
}

void FrequencyModel::setFrequency(uint32_t symbol, uint32_t value) {
    cumValid_ = false;
    if (value == 0) value = 1;
    total_ = total_ - freq_[symbol] + value;
    freq_[symbol] = value;
}

void FrequencyModel::lowerFrequency(uint32_t symbol, uint32_t amount) {
    cumValid_ = false;
    const uint32_t f = freq_[symbol];
    if (amount >= f) amount = f == 0 ? 0 : f - 1;
    freq_[symbol] -= amount;
    total_ -= amount;
}

void FrequencyModel::raiseFrequency(uint32_t symbol, uint32_t amount) {
    cumValid_ = false;
    freq_[symbol] += amount;
    total_ += amount;
}

}  // namespace unqbz
