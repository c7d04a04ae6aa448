// The text transform on arbitrary input.
// Bytes 0..2: textFlags (little-endian; bit 1 only when byte 3 has bit 7 set);
// byte 3: bits 0..5 extra room for tight buffers, bit 6 tight buffers;
// bytes 4..5: side-data length (little-endian, cut to what follows); then the
// side data (as it lies in memory, read backwards) and the sub-block input.
// Every buffer is allocated at its exact size, so any write or read past one
// is caught by the sanitizers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/bit_reader.h"
#include "transforms/text_transform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6 || size > (1u << 20)) return 0;
    uint32_t flags = data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16);
    const uint8_t mode = data[3];
    if ((mode & 0x80) == 0) flags &= ~unqbz::TextTransform::kSubstitution;
    const size_t sideLength = std::min<size_t>(data[4] | (size_t{data[5]} << 8), size - 6);
    const std::vector<uint8_t> side(data + 6, data + 6 + sideLength);
    const std::vector<uint8_t> src(data + 6 + sideLength, data + size);

    const size_t extra = mode & 0x3F;
    const bool tight = (mode & 0x40) != 0;
    std::vector<uint8_t> dst(tight ? src.size() + extra : 4 * src.size() + 64);
    std::vector<uint8_t> a(tight ? src.size() / 2 + extra : 12 * src.size() + 64);
    std::vector<uint8_t> b(tight ? src.size() + 2 * extra : 12 * src.size() + 64);
    unqbz::DirectionalBitReader reader;
    reader.attach(side.data(), side.size(), true);
    static unqbz::TextTransform transform;
    const int64_t n = transform.decodeText(src, dst, flags, a, b, reader);
    if (n > static_cast<int64_t>(dst.size())) __builtin_trap();
    if (reader.bytesConsumed() > side.size()) __builtin_trap();
    return 0;
}
