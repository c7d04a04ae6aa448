/*
 * The encoder narrows an interval given by low_ and range_ with each symbol and emits the top byte
 * of low_ as soon as it can no longer change. A section runs from startEncoding to flushEncoding.
 */
#include "writer/entropy/range_encoder.h"

#include <stdexcept>

namespace unqbz::writer {

void RangeEncoder::startEncoding(std::vector<uint8_t>& out) {
    vector_ = &out;
    stream_ = nullptr;
    low_ = 0;
    range_ = 0xFFFFFFFF;
    written_ = 0;
}

void RangeEncoder::startEncoding(Stream& out) {
    vector_ = nullptr;
    stream_ = &out;
    low_ = 0;
    range_ = 0xFFFFFFFF;
    written_ = 0;
}

void RangeEncoder::emit(uint32_t byte) {
    if (vector_ != nullptr)
        vector_->push_back(static_cast<uint8_t>(byte));
    else if (stream_ != nullptr)
        stream_->writeByte(byte);
    else
        throw std::logic_error("RangeEncoder used before startEncoding");
    ++written_;
}

void RangeEncoder::encodeInterval(uint32_t cumFreq, uint32_t freq, uint32_t total) {
    if (total == 0 || total > maxTotalFrequency() || freq == 0 || cumFreq + freq > total)
        throw std::invalid_argument("RangeEncoder::encodeInterval: bad interval");
    range_ /= total;
    low_ += cumFreq * range_;
    range_ *= freq;
    for (;;) {
        if ((low_ ^ (low_ + range_)) < RangeDecoder::kTop) {
        } else if (range_ < RangeDecoder::kBottom) {
            // The interval is small but still straddles a kTop boundary, so it is cut at the next
            // multiple of kBottom. This wastes some range but avoids a carry into bytes already
            // emitted.
            range_ = (0u - low_) & (RangeDecoder::kBottom - 1);
        } else {
            return;
        }
        emit(low_ >> 24);
        range_ <<= 8;
        low_ <<= 8;
    }
}

void RangeEncoder::flushEncoding() {
    // Four bytes empty the 32-bit low_. range_ keeps its old value, so another section has to
    // begin with startEncoding.
    for (int i = 0; i < 4; ++i) {
        emit(low_ >> 24);
        low_ <<= 8;
    }
}

}  // namespace unqbz::writer
