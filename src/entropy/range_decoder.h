// Carry-less range decoder: 32-bit registers, byte-wise renormalisation,
// top 2^24, bottom 2^14, totals up to 16384.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace unqbz {

class RangeDecoder {
public:
    static constexpr uint32_t kMaxTotalFrequency = 0x4000;
    static constexpr uint32_t maxTotalFrequency() { return kMaxTotalFrequency; }

    void startDecoding(Stream& stream);
    uint32_t getFrequency(uint32_t total);
    void decodeUpdate(uint32_t cumFreq, uint32_t freq, uint32_t total);

    bool error() const { return error_ != 0; }
    Stream* stream() const { return stream_; }

private:
    Stream* stream_ = nullptr;
    uint32_t error_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t code_ = 0;
};

}  // namespace unqbz
