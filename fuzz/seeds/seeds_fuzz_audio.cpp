// Writes encoder-made audio sub-blocks for fuzz_audio into the folder argv[1]:
// the selector byte, n, the payload length and the raw prefix length, then
// the payload and the side data (in memory order).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "transforms/audio_decoder.h"
#include "writer/codec/lzp_encoder.h"
#include "writer/transforms/audio_encoder.h"
#include "seed_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A kind other than "noise" or "tone" gets the silence pattern: 4000 zeros, then 4000 bytes
// cycling through 0, 1, 2, and so on. In a tone, even positions are scaled by 100 and only the low
// byte is kept. At i = 52 the value is 6000 (0x1770), stored as 0x70; odd positions stay within
// -60 to 60.
Bytes samples(const std::string& kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        if (kind == "noise") out[i] = static_cast<uint8_t>(rng());
        else if (kind == "tone") out[i] = static_cast<uint8_t>(std::lround(60 * std::sin(i * 0.03) * ((i % 2) ? 1 : 100)));
        else out[i] = (i / 4000) % 2 == 0 ? 0 : static_cast<uint8_t>(i % 3);  // silence and near-silence
    }
    return out;
}

void write(const std::filesystem::path& dir, const std::string& name, uint32_t level, uint32_t format, bool dispatch,
           bool lzp, const Bytes& output) {
    // LZP runs before the audio coding, so n below is the length of the LZP output, not of the
    // original samples.
    const Bytes coded = lzp ? unqbz::writer::encodeLzpWords(output) : output;
    const unqbz::writer::AudioStream s = unqbz::writer::encodeAudioStream(coded, format, level);
    const auto n = static_cast<uint32_t>(coded.size());
    const auto p = static_cast<uint32_t>(s.payload.size());
    // The region is reversed to give the side data in memory order.
    const Bytes side(s.region.rbegin(), s.region.rend());
    // Bits 0-1 hold the level, bits 2-3 the format, bit 4 dispatch and bit 5 LZP: level 2, format
    // 1 with dispatch gives 0x16. The header has three bytes for n but only two for the payload
    // length, so a payload must stay below 65536 bytes.
    const auto selector = static_cast<uint8_t>(level | (format << 2) | (dispatch ? 0x10 : 0) | (lzp ? 0x20 : 0));
    writeSeedFile(dir / name,
                  {selector, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                   static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), 0},
                  {s.payload, side});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: seeds_fuzz_audio DIR\n";
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (uint32_t level = 0; level < 3; ++level) {
        for (uint32_t format = 0; format < 4; ++format) {
            for (const char* kind : {"noise", "tone", "silence"}) {
                const std::string tag = std::to_string(level) + "-" + std::to_string(format) + "-" + kind;
                // Lengths 9003 to 9006 leave different remainders modulo 4.
                const Bytes out = samples(kind, 9003 + format, level + format);
                write(dir, "direct-" + tag, level, format, false, false, out);
                write(dir, "dispatch-" + tag, level, format, true, false, out);
            }
        }
    }
    write(dir, "dispatch-lzp", 2, unqbz::AudioDecoder::kSixteenBit, true, true, samples("silence", 20000, 1));
    return 0;
}
