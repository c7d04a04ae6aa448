// Header bits and sub-block data for the sub-block dispatcher.
// Byte 0: model level (mod 3); bytes 1-2: header bit count (little-endian);
// then (count + 7) / 8 header bytes; the rest is the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/block_decoder.h"

namespace {

constexpr uint32_t kMaxBlock = 0xFFFFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t level = data[0] % 3;
    const uint32_t bitCount = data[1] | (uint32_t{data[2]} << 8);
    const size_t headerBytes = (size_t{bitCount} + 7) / 8;
    if (size - 3 < headerBytes) return 0;
    static std::vector<uint32_t> scratch(kMaxBlock + 64);
    static std::vector<uint8_t> out(kMaxBlock + 4160);
    unqbz::BitReader bits;
    bits.loadBits(data + 3, bitCount);
    unqbz::BlockDecoder decoder(scratch, level, kMaxBlock, bits);
    unqbz::DirectionalBitReader side;
    decoder.setSideReader(&side);
    const uint8_t* block = data + 3 + headerBytes;
    const auto length = static_cast<uint32_t>(size - 3 - headerBytes);
    // Sometimes a tight output buffer, to reach the overflow checks.
    const uint32_t capacity = (data[0] & 0x80) != 0 ? length + (data[0] & 0x3F) : static_cast<uint32_t>(out.size());
    const uint32_t m = decoder.decodeSubBlocks(block, length, out.data(), std::min<uint32_t>(capacity, static_cast<uint32_t>(out.size())));
    return static_cast<int>(m & 0);
}
