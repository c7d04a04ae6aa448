// LZP decoders and the block passes on arbitrary input.
// Byte 0 picks the decoder, byte 1 its parameter (output room, context lag or
// lzpParam), bytes 2..3 the escape of the hashed form; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/lzp.h"

namespace {

constexpr uint32_t bufferSize = 0xFFFFF + 4160;
// The hashed table as for the smallest block size the decoder accepts
// (1024 entries), so clearing it per run stays cheap.
constexpr uint32_t hashedMaxBlock = 0;

struct Work {
    std::vector<uint32_t> table = std::vector<uint32_t>(unqbz::LzpDecoder::tableEntries, 0x5A5A5A5A);
    std::vector<uint8_t> a = std::vector<uint8_t>(bufferSize);
    std::vector<uint8_t> b = std::vector<uint8_t>(bufferSize);
};

Work& work() {
    static Work w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size - 4 > unqbz::HashedLzpDecoder::maxOutput) return 0;
    Work& w = work();
    const uint8_t selector = data[0];
    const uint8_t parameter = data[1];
    const auto escape = static_cast<uint16_t>(data[2] | (data[3] << 8));
    const uint8_t* in = data + 4;
    const auto length = static_cast<uint32_t>(size - 4);
    if (length > bufferSize) return 0;
    // Output room from 64 bytes to the whole buffer, so overruns are reached.
    const uint32_t room = parameter == 0xFF ? bufferSize : 64u + parameter * 4096u;

    switch (selector % 4) {
        case 0:
        case 1: {
            unqbz::LzpDecoder decoder(w.table);
            const int64_t n = selector % 4 == 0 ? decoder.decodeBytes(in, length, w.a.data(), room)
                                                : decoder.decodeWords(in, length, w.a.data(), room);
            if (n > room) __builtin_trap();
            break;
        }
        case 2: {
            unqbz::HashedLzpDecoder decoder(w.table, hashedMaxBlock);
            decoder.setEscape(escape);
            decoder.setContextLag(parameter);
            const int64_t n = decoder.decodeHashed(in, length, w.a.data(), bufferSize);
            if (n > bufferSize) __builtin_trap();
            break;
        }
        default: {
            unqbz::HashedLzpDecoder decoder(w.table, hashedMaxBlock);
            std::copy(in, in + length, w.a.begin());
            uint32_t n = length;
            const uint32_t lzpMode = 1 + (selector >> 2) % 2;
            uint8_t* result = decoder.runLzpPasses(lzpMode, parameter % 16, w.a, std::span(w.b).first(room), n);
            if (result != nullptr && n > bufferSize) __builtin_trap();
            break;
        }
    }
    return 0;
}
