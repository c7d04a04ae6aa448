// Encoder twin of the range decoder (test support).
//
//   std::vector<uint8_t> out;
//   writer::RangeEncoder enc(out);      // or enc(stream): bytes go to writeByte
//   writer::encodeUniform(enc, 256, 'A');
//   enc.flushEncoding();                // four closing bytes; out is complete
//
// The section is self-delimiting: a decoder reading these bytes through
// startDecoding and the same codes ends exactly on the byte after them.
// Constructing (or startEncoding) begins a section; several sections may be
// appended to the same output one after another.
#pragma once

#include <cstdint>
#include <vector>

#include "entropy/range_decoder.h"
#include "stream/stream.h"

namespace unqbz::writer {

class RangeEncoder {
public:
    static constexpr uint32_t maxTotalFrequency() { return RangeDecoder::kMaxTotalFrequency; }

    RangeEncoder() = default;
    explicit RangeEncoder(std::vector<uint8_t>& out) { startEncoding(out); }
    explicit RangeEncoder(Stream& out) { startEncoding(out); }

    // Begin a section appending to out (bytes already there are kept).
    void startEncoding(std::vector<uint8_t>& out);
    void startEncoding(Stream& out);

    // Code the interval [cumFreq, cumFreq + freq) of total (1..16384).
    void encodeInterval(uint32_t cumFreq, uint32_t freq, uint32_t total);
    // End the section: four bytes of low.
    void flushEncoding();

    uint64_t bytesWritten() const { return written_; }

private:
    void emit(uint32_t byte);

    std::vector<uint8_t>* vector_ = nullptr;
    Stream* stream_ = nullptr;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    uint64_t written_ = 0;
};

}  // namespace unqbz::writer
