/*
 * Builds flat integer codes from range-decoder symbols of frequency 1. A symbol's total stops at
 * 16384, so wider values are read in pieces, high part first. The width codes read a class w, then
 * w low bits under an implied top bit.
 */
#include "entropy/integer_codes.h"

#include <bit>

namespace unqbz {

uint32_t bitLength(uint32_t x) { return x <= 1 ? 1 : static_cast<uint32_t>(std::bit_width(x)); }

namespace {
uint32_t decodeSmall(RangeDecoder& coder, uint32_t n) {
    const uint32_t v = coder.getFrequency(n);
    coder.decodeUpdate(v, 1, n);
    return v;
}
}  // namespace

uint32_t decodeUniform(RangeDecoder& coder, uint32_t n) {
    if (n <= 0x4000) return decodeSmall(coder, n);
    if (n <= 0x4000000) {
        // For n = 20000 the first total is 3, so h is 0 to 2 and the result can reach 24575.
        const uint32_t h = decodeSmall(coder, (n >> 13) + 1);
        const uint32_t l = decodeSmall(coder, 8192);
        return (h << 13) | l;
    }
    const uint32_t t = decodeSmall(coder, (n >> 26) + 1);
    const uint32_t m = decodeSmall(coder, 8192);
    const uint32_t l = decodeSmall(coder, 8192);
    return (t << 26) | (m << 13) | l;
}

uint32_t decodeFlag(RangeDecoder& coder) { return decodeSmall(coder, 2); }

void decodeBitString(RangeDecoder& coder, uint8_t* buffer, uint32_t nbits) {
    const uint32_t whole = nbits / 8;
    for (uint32_t i = 0; i < whole; ++i) buffer[i] = static_cast<uint8_t>(decodeSmall(coder, 256));
    const uint32_t r = nbits % 8;
    // With nbits = 11, r is 3 and a decoded 5 is stored as 0xA0.
    if (r != 0) buffer[whole] = static_cast<uint8_t>(decodeSmall(coder, 1u << r) << (8 - r));
}

uint32_t decodeWord32(RangeDecoder& coder) {
    const uint32_t p = decodeSmall(coder, 1024);
    const uint32_t q = decodeSmall(coder, 2048);
    const uint32_t r = decodeSmall(coder, 2048);
    return (p << 22) | (q << 11) | r;
}

uint32_t decodeClassValue(RangeDecoder& coder, uint32_t w) {
    if (w == 0) return decodeFlag(coder);
    // Checked before the shift below, which is undefined for 32 and more.
    if (w >= 32) [[unlikely]] {
        coder.markError();
        return 0;
    }
    return (1u << w) | decodeUniform(coder, 1u << w);
}

uint32_t decodeWidthValue(RangeDecoder& coder, uint32_t width) {
    if (width <= 1) return decodeSmall(coder, 1u << width);
    return decodeClassValue(coder, decodeUniform(coder, width));
}

// The width is that of the largest value, n - 1: n = 1000 gives width 10, so values up to 1023 can
// come out.
uint32_t decodeBoundedValue(RangeDecoder& coder, uint32_t n) { return decodeWidthValue(coder, bitLength(n - 1)); }

uint32_t decodeModelWidthValue(FrequencyModel& model) {
    const uint32_t w = model.decodeSymbol();
    return decodeClassValue(*model.coder(), w);
}

}  // namespace unqbz
