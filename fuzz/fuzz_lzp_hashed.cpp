// The block-level LZP decoder on arbitrary input: one hashed pass, or a
// block's whole set of passes. Byte 0: bit 0 all passes (lzpMode 1 + bit 1),
// bits 2-5 lzpParam; byte 1: the context lag of one pass, or the room of the
// spare buffer (64 + 4096 x byte; 0xFF: all of it); bytes 2-3: the escape of
// one pass (little-endian); then the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/lzp.h"

namespace {

constexpr uint32_t kBufferSize = 0xFFFFF + 4160;
// The table as for a block size of 0 (1024 entries), so that clearing it
// per run stays cheap and its hashes collide often; stale at first.
constexpr uint32_t kMaxBlock = 0;

struct Work {
    std::vector<uint32_t> table = std::vector<uint32_t>(unqbz::LzpDecoder::tableEntries, 0x5A5A5A5A);
    std::vector<uint8_t> a = std::vector<uint8_t>(kBufferSize);
    std::vector<uint8_t> b = std::vector<uint8_t>(kBufferSize);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size - 4 > kBufferSize) return 0;
    static Work w;
    const uint8_t selector = data[0];
    const uint8_t parameter = data[1];
    const auto escape = static_cast<uint16_t>(data[2] | (data[3] << 8));
    const auto length = static_cast<uint32_t>(size - 4);
    unqbz::HashedLzpDecoder decoder(w.table, kMaxBlock);
    if ((selector & 1) == 0) {
        const std::vector<uint8_t> in(data + 4, data + size);
        decoder.setEscape(escape);
        decoder.setContextLag(parameter);
        const int64_t n = decoder.decodeHashed(in.data(), length, w.a.data(), kBufferSize);
        if (n > kBufferSize || n < -1) __builtin_trap();
        return 0;
    }
    std::copy(data + 4, data + size, w.a.begin());
    uint32_t n = length;
    const uint32_t room = parameter == 0xFF ? kBufferSize : 64u + parameter * 4096u;
    const uint32_t lzpMode = 1 + ((selector >> 1) & 1);
    const uint8_t* result = decoder.runLzpPasses(lzpMode, (selector >> 2) % 16, w.a, std::span(w.b).first(room), n);
    if (result != nullptr && n > kBufferSize) __builtin_trap();
    return 0;
}
