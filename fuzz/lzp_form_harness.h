// What the fuzz targets of the sub-block LZP decoder's two forms share. Byte 0
// gives the output room (64 + 4096 x byte; 0xFF: the whole buffer, so overruns
// are reached); the rest is the input. The table starts full of stale entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lzp.h"

namespace fuzzing {

inline constexpr uint32_t kLzpBufferSize = 0xFFFFF + 4160;

// Runs one form (LzpDecoder::decodeBytes or decodeWords) on the input.
template <int64_t (unqbz::LzpDecoder::*decode)(const uint8_t*, uint32_t, uint8_t*, uint32_t)>
int runLzpForm(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kLzpBufferSize) return 0;
    struct Work {
        std::vector<uint32_t> table = std::vector<uint32_t>(unqbz::LzpDecoder::tableEntries, 0x5A5A5A5A);
        std::vector<uint8_t> out = std::vector<uint8_t>(kLzpBufferSize);
    };
    static Work w;
    const uint32_t room = data[0] == 0xFF ? kLzpBufferSize : 64u + data[0] * 4096u;
    // The input at its exact size, so reads past its end are caught.
    const std::vector<uint8_t> in(data + 1, data + size);
    unqbz::LzpDecoder decoder(w.table);
    const int64_t n = (decoder.*decode)(in.data(), static_cast<uint32_t>(in.size()), w.out.data(), room);
    if (n > room || n < -1) __builtin_trap();
    return 0;
}

}  // namespace fuzzing
