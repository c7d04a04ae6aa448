// Writes encoder-made inputs for fuzz_lzp into the folder argv[1].
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "codec/lzp.h"
#include "writer/codec/lzp_encoder.h"
#include "seed_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Makes one repetitive sample text, codes it with the byte, word, hashed and multi-pass LZP
// encoders, and saves each result behind selector, parameter and escape. The sample mixes random
// stretches with copies of its own earlier bytes, which gives the encoders matches to find. Its
// size is a minimum, since the last stretch or copy is not cut short.
Bytes sample(uint32_t seed, size_t size, const Bytes& alphabet) {
    std::mt19937 rng(seed);
    Bytes data;
    while (data.size() < size) {
        // Copies wait until there are 8 bytes, which also keeps the modulo by data.size() below
        // from dividing by zero.
        if (rng() % 3 != 0 || data.size() < 8) {
            for (int i = rng() % 30; i-- > 0;) data.push_back(alphabet[rng() % alphabet.size()]);
        } else {
            // The distance lies between 1 and the current size, so the index stays inside data.
            // The source moves along as data grows, so a copy longer than its distance repeats:
            // distance 2 after "xy" gives "xyxy".
            const size_t distance = 1 + rng() % data.size();
            for (size_t i = rng() % 400; i-- > 0;) data.push_back(data[data.size() - distance]);
        }
    }
    return data;
}

void write(const std::filesystem::path& dir, const std::string& name, uint8_t selector, uint8_t parameter,
           uint16_t escape, const Bytes& body) {
    writeSeedFile(dir / name, {selector, parameter, static_cast<uint8_t>(escape & 0xFF), static_cast<uint8_t>(escape >> 8)},
                  {body});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: seeds_fuzz_lzp DIR\n";
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // The alphabet holds both bytes of the escape 0xC502 used below, so they can also turn up as
    // ordinary text.
    const Bytes text = sample(1, 3000, {'a', 'b', 'c', ' ', 'e', 0x7B, 0xF0, 0x02, 0xC5, 0xA7, 0x00});
    const uint32_t bits = unqbz::HashedLzpDecoder::tableBits(0);
    write(dir, "bytes", 0, 0xFF, 0, unqbz::writer::encodeLzpBytes(text));
    // Same coded bytes as the seed before, with parameter 0 in place of 0xFF.
    write(dir, "bytes-short-room", 0, 0, 0, unqbz::writer::encodeLzpBytes(text));
    write(dir, "words", 1, 0xFF, 0, unqbz::writer::encodeLzpWords(text));
    for (const uint32_t lag : {4u, 9u, 66u}) {
        // Lag and escape go both to the encoder and into the prefix; change them together, or the
        // prefix no longer describes the block.
        write(dir, "hashed-" + std::to_string(lag), 2, static_cast<uint8_t>(lag), 0xC502,
              unqbz::writer::encodeHashedLzp(text, bits, 0xC502, lag));
        write(dir, "hashed-a7-" + std::to_string(lag), 2, static_cast<uint8_t>(lag), unqbz::lzpPassEscape(12),
              unqbz::writer::encodeHashedLzp(text, bits, unqbz::lzpPassEscape(12), lag));
    }
    write(dir, "passes-mode1", 3, 0xFF, 0, unqbz::writer::encodeLzpPasses(1, 0, text, 0));
    write(dir, "passes-mode2", 7, 0xFF, 0, unqbz::writer::encodeLzpPasses(2, 15, text, 0));
    return 0;
}
