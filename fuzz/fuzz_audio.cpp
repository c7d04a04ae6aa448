// Audio sub-blocks on arbitrary input, through the audio decoder alone or
// through the sub-block dispatcher (with the word-LZP pass at level 2).
// Byte 0: bits 0-1 model level (mod 3), bits 2-3 audioFormat, bit 4 through
// the dispatcher, bit 5 the word-LZP flag; bytes 1-3: output length n
// (little-endian, at most 2^16); bytes 4-5: payload length P; byte 6: raw
// prefix length (mod 64, dispatcher only); then P payload bytes; the rest is
// the side data, read backwards from its end.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/block_decoder.h"
#include "transforms/audio_decoder.h"
#include "writer/codec/block_writer.h"

namespace {

constexpr uint32_t kMaxBlock = 0xFFFFF;
constexpr uint32_t kMaxOutput = 1u << 16;

struct Work {
    std::array<std::unique_ptr<unqbz::AudioDecoder>, 3> audio;
    std::vector<uint32_t> scratch = std::vector<uint32_t>(kMaxBlock + 64);
    std::vector<uint8_t> out = std::vector<uint8_t>(kMaxBlock + 4160);
    Work() {
        for (uint32_t level = 0; level < 3; ++level) audio[level] = std::make_unique<unqbz::AudioDecoder>(level);
    }
};

Work& work() {
    static Work w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    Work& w = work();
    const uint32_t level = (data[0] & 3) % 3;
    const uint32_t format = (data[0] >> 2) & 3;
    const bool dispatch = (data[0] & 0x10) != 0;
    const uint32_t lzpFlag = (data[0] >> 5) & 1;
    const uint32_t n = std::min<uint32_t>(data[1] | (uint32_t{data[2]} << 8) | (uint32_t{data[3]} << 16), kMaxOutput);
    const uint32_t payloadLength = std::min<uint32_t>(data[4] | (uint32_t{data[5]} << 8), static_cast<uint32_t>(size - 7));
    const uint32_t rawLength = data[6] % 64;
    const uint8_t* payload = data + 7;
    const uint8_t* sideData = payload + payloadLength;
    const size_t sideLength = size - 7 - payloadLength;
    unqbz::DirectionalBitReader side;
    side.attach(sideData, sideLength, true);

    if (!dispatch) {
        // Exactly n bytes of room, so any write beyond them is caught.
        std::vector<uint8_t> out(n);
        const int64_t r = w.audio[level]->decodeAudio(payload, payloadLength, n, out.data(), format, side);
        if (r != unqbz::AudioDecoder::kDamaged && r != (n == 0 ? 0 : n % 4 + 4)) __builtin_trap();
        if (side.bytesLeft() > sideLength) __builtin_trap();
        return 0;
    }

    unqbz::writer::HeaderBitWriter h;
    h.writeBits(payloadLength, 25);
    h.writeBits(1, 1);
    h.writeBits(static_cast<uint32_t>(unqbz::BlockType::audio), 3);
    h.writeBits(0, 1);
    h.writeBits(format, 2);
    h.writeBits(rawLength, 6);
    h.writeBits(n, 25);
    h.writeBits(lzpFlag, 1);
    if (level != 0) h.writeBits(0, 1);
    h.writeBits(unqbz::BlockDecoder::kEndMarker, 25);
    unqbz::BitReader bits;
    bits.loadBits(h.bytes().data(), h.bitCount());
    unqbz::BlockDecoder decoder(w.scratch, level, kMaxBlock, bits);
    decoder.setSideReader(&side);
    const uint32_t m = decoder.decodeSubBlocks(payload, payloadLength, w.out.data(), static_cast<uint32_t>(w.out.size()));
    if (m > w.out.size()) __builtin_trap();
    return 0;
}
