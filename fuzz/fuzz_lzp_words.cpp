// The sub-block LZP decoder's word form (after the audio decoder at model
// level 2) on arbitrary input. Byte 0 gives the output room (64 +
// 4096 x byte; 0xFF: the whole buffer, so overruns are reached); the rest is
// the input. The table starts full of stale entries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lzp.h"

namespace {

constexpr uint32_t kBufferSize = 0xFFFFF + 4160;

struct Work {
    std::vector<uint32_t> table = std::vector<uint32_t>(unqbz::LzpDecoder::tableEntries, 0x5A5A5A5A);
    std::vector<uint8_t> out = std::vector<uint8_t>(kBufferSize);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kBufferSize) return 0;
    static Work w;
    const uint32_t room = data[0] == 0xFF ? kBufferSize : 64u + data[0] * 4096u;
    // The input at its exact size, so reads past its end are caught.
    const std::vector<uint8_t> in(data + 1, data + size);
    unqbz::LzpDecoder decoder(w.table);
    const int64_t n = decoder.decodeWords(in.data(), static_cast<uint32_t>(in.size()), w.out.data(), room);
    if (n > room || n < -1) __builtin_trap();
    return 0;
}
