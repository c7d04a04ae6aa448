/*
 * Integers are broken into pieces small enough for the range encoder, each coded as one interval
 * of a flat or adaptive distribution. Larger values are sent as a width class followed by the bits
 * below the leading one, and the class goes first because it fixes how many bits follow.
 */
#include "writer/entropy/integer_codes.h"

#include <stdexcept>

#include "entropy/integer_codes.h"

namespace unqbz::writer {

void encodeSymbol(RangeEncoder& encoder, FrequencyModel& model, uint32_t symbol) {
    if (symbol >= model.count()) throw std::invalid_argument("encodeSymbol: symbol outside the model");
    // The interval must be read between prepare and commit, since commit adapts the model to this
    // symbol and the decoder learns the symbol only afterwards.
    model.prepare();
    encoder.encodeInterval(model.cumulative(symbol), model.frequency(symbol), model.total());
    model.commit(symbol);
}

namespace {
void encodeSmall(RangeEncoder& encoder, uint32_t n, uint32_t value) {
    if (value >= n) throw std::invalid_argument("encodeUniform: value outside its range");
    encoder.encodeInterval(value, 1, n);
}
}  // namespace

void encodeUniform(RangeEncoder& encoder, uint32_t n, uint32_t value) {
    // One interval can divide the range into at most 16384 parts, so a larger n is sent as a high
    // piece and 13-bit low pieces. For n = 100000 and value = 70000 these are 8 out of 13, then
    // 4464 out of 8192.
    if (n <= 0x4000) {
        encodeSmall(encoder, n, value);
    } else if (n <= 0x4000000) {
        encodeSmall(encoder, (n >> 13) + 1, value >> 13);
        encodeSmall(encoder, 8192, value & 8191);
    } else {
        encodeSmall(encoder, (n >> 26) + 1, value >> 26);
        encodeSmall(encoder, 8192, (value >> 13) & 8191);
        encodeSmall(encoder, 8192, value & 8191);
    }
}

void encodeFlag(RangeEncoder& encoder, uint32_t bit) { encodeSmall(encoder, 2, bit); }

void encodeBitString(RangeEncoder& encoder, const uint8_t* buffer, uint32_t nbits) {
    const uint32_t whole = nbits / 8;
    for (uint32_t i = 0; i < whole; ++i) encodeSmall(encoder, 256, buffer[i]);
    const uint32_t r = nbits % 8;
    // The leftover bits are the high ones of the last byte: with nbits = 11, the top 3 bits of
    // buffer[1] are coded out of 8.
    if (r != 0) encodeSmall(encoder, 1u << r, static_cast<uint32_t>(buffer[whole]) >> (8 - r));
}

void encodeWord32(RangeEncoder& encoder, uint32_t value) {
    encodeSmall(encoder, 1024, value >> 22);
    encodeSmall(encoder, 2048, (value >> 11) & 2047);
    encodeSmall(encoder, 2048, value & 2047);
}

void encodeClassValue(RangeEncoder& encoder, uint32_t w, uint32_t value) {
    // Class 0 holds both 0 and 1, so one flag tells them apart. A higher class w holds 2^w to
    // 2^(w+1) - 1: 300 is in class 8 and leaves 44 out of 256.
    if (w == 0) {
        encodeFlag(encoder, value);
        return;
    }
    if (w >= 32 || bitLength(value) - 1 != w) throw std::invalid_argument("encodeClassValue: value not in its class");
    encodeUniform(encoder, 1u << w, value - (1u << w));
}

void encodeWidthValue(RangeEncoder& encoder, uint32_t width, uint32_t value) {
    // With at most one bit there is only class 0, so no class is sent. A width of 0 accepts only
    // the value 0.
    if (width <= 1) {
        encodeSmall(encoder, 1u << width, value);
        return;
    }
    const uint32_t w = bitLength(value) - 1;
    if (w >= width) throw std::invalid_argument("encodeWidthValue: value too wide");
    encodeUniform(encoder, width, w);
    encodeClassValue(encoder, w, value);
}

void encodeBoundedValue(RangeEncoder& encoder, uint32_t n, uint32_t value) {
    encodeWidthValue(encoder, bitLength(n - 1), value);
}

void encodeModelWidthValue(RangeEncoder& encoder, FrequencyModel& model, uint32_t value) {
    const uint32_t w = bitLength(value) - 1;
    encodeSymbol(encoder, model, w);
    encodeClassValue(encoder, w, value);
}

}  // namespace unqbz::writer
