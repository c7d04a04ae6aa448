// Carry-less range decoder: 32-bit registers, byte-wise renormalisation,
// top 2^24, bottom 2^14, totals up to 16384.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "stream/stream.h"

namespace unqbz {

namespace range_detail {

__extension__ typedef unsigned __int128 Wide;

// c(d) = ceil(2^63 / d) for totals d = 1 .. 16384. For every x < 2^32,
// floor(x / d) = floor(x c(d) / 2^63): c(d) d - 2^63 is below d <= 2^14 <=
// 2^(63 - 32), which is the exactness condition for 32-bit dividends
// (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019).
inline constexpr auto kTotalReciprocals = [] {
    std::array<uint64_t, 0x4001> table{};
    for (uint64_t d = 1; d <= 0x4000; ++d) table[d] = ((uint64_t{1} << 63) + d - 1) / d;
    return table;
}();

// The high word of (2 x) c(d) is floor(x c(d) / 2^63): one multiply and no
// shift of the 128-bit product.
inline uint32_t divideByTotal(uint32_t x, uint32_t total) {
    return static_cast<uint32_t>((Wide{uint64_t{x} << 1} * kTotalReciprocals[total]) >> 64);
}

}  // namespace range_detail

class RangeDecoder {
public:
    static constexpr uint32_t kMaxTotalFrequency = 0x4000;
    static constexpr uint32_t kTop = 0x1000000;
    static constexpr uint32_t kBottom = 0x4000;
    static constexpr uint32_t maxTotalFrequency() { return kMaxTotalFrequency; }

    // Reads the four bytes of the code register, most significant first. The
    // error flag is left as it is: once set it stays set.
    void startDecoding(Stream& stream) {
        stream_ = &stream;
        range_ = 0xFFFFFFFF;
        low_ = 0;
        code_ = 0;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | stream.nextByte();
    }

    // The coded value scaled to [0, total). Must be followed by exactly one
    // decodeUpdate. A value outside the total sets the error flag and reads as
    // total - 1. A total of 0 or above the maximum is a caller fault; it sets
    // the error flag too and is clamped, so nothing divides by zero.
    uint32_t getFrequency(uint32_t total) {
        if (total - 1 >= kMaxTotalFrequency) [[unlikely]]
            total = badTotal(total);
        return getFrequencyInRange(total);
    }

    // getFrequency for a total known to lie in [1, kMaxTotalFrequency].
    uint32_t getFrequencyInRange(uint32_t total) {
        uint32_t v = offset() / scaleRange(total);
        if (v >= total) [[unlikely]] {
            error_ = 1;
            v = total - 1;
        }
        return v;
    }

    // The first half of getFrequencyInRange, for a caller that finds the
    // symbol from the products of the scaled range instead of the quotient:
    // scales the range to a total in [1, kMaxTotalFrequency] and returns it.
    // floor((code - low) / range) >= c exactly when code - low >= c x range,
    // and c x range never exceeds the range before scaling, so the products
    // fit 32 bits.
    uint32_t scaleRange(uint32_t total) {
        range_ = range_detail::divideByTotal(range_, total);
        return range_;
    }
    // code - low: the value the scaled range divides.
    uint32_t offset() const { return code_ - low_; }

    // decodeUpdate for an interval known to be non-empty: 1 <= freq and
    // cumFreq + freq at most the total of the preceding getFrequency.
    void decodeInterval(uint32_t cumFreq, uint32_t freq) {
        low_ += cumFreq * range_;
        range_ *= freq;
        renormalise();
    }

    void decodeUpdate(uint32_t cumFreq, uint32_t freq, uint32_t /*total*/) {
        low_ += cumFreq * range_;
        range_ *= freq;
        // Only an inconsistent caller (frequency 0 or beyond its total) can
        // empty the interval; an empty one would never renormalise.
        if (range_ == 0) [[unlikely]] {
            error_ = 1;
            range_ = 1;
        }
        renormalise();
    }

    bool error() const { return error_ != 0; }
    void markError() { error_ = 1; }
    Stream* stream() const { return stream_; }

    // Register values, for tests.
    uint32_t low() const { return low_; }
    uint32_t range() const { return range_; }
    uint32_t code() const { return code_; }

private:
    void renormalise() {
        // The settled top bytes (the leading zero bytes of low XOR (low +
        // range)) leave at once while the stream's window holds four bytes;
        // the loop below then only meets the rare narrow interval.
        if (stream_->windowBytes() >= 4) [[likely]] {
            const uint32_t settled = static_cast<uint32_t>(std::countl_zero((low_ ^ (low_ + range_)) | 1u)) & ~7u;
            const uint8_t* w = stream_->window();
            const uint32_t next = uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 | uint32_t{w[2]} << 8 | w[3];
            code_ = static_cast<uint32_t>(uint64_t{code_} << settled | uint64_t{next} >> (32 - settled));
            low_ = static_cast<uint32_t>(uint64_t{low_} << settled);
            range_ = static_cast<uint32_t>(uint64_t{range_} << settled);
            stream_->skipWindow(settled >> 3);
            if (range_ >= kBottom) [[likely]]
                return;
        }
        for (;;) {
            if ((low_ ^ (low_ + range_)) < kTop) {
                // top byte settled
            } else if (range_ < kBottom) {
                // End the interval at the next multiple of 2^14 above low.
                range_ = (0u - low_) & (kBottom - 1);
            } else {
                return;
            }
            code_ = (code_ << 8) | stream_->nextByte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    uint32_t badTotal(uint32_t total) {
        error_ = 1;
        return total == 0 ? 1 : kMaxTotalFrequency;
    }

    Stream* stream_ = nullptr;
    uint32_t error_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t code_ = 0;
};

}  // namespace unqbz
