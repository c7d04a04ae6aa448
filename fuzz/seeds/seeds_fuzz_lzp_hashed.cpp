// Writes encoder-made inputs for fuzz_lzp_hashed into the folder argv[1]:
// selector, parameter, the escape (2 bytes, little-endian), then the block.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/lzp.h"
#include "writer/codec/lzp_encoder.h"
#include "lzp_sample.h"
#include "seed_file.h"

namespace {

// Codes one sample text with the hashed LZP encoder and the multi-pass encoder, and saves each
// block behind the settings it was made with. Hashed blocks use selector 0 and carry their lag and
// escape in the prefix, while the multi-pass ones leave the escape 0 and put their mode in the
// selector.
void write(const std::filesystem::path& dir, const std::string& name, uint8_t selector, uint8_t parameter,
           uint16_t escape, const std::vector<uint8_t>& body) {
    writeSeedFile(dir / name, {selector, parameter, static_cast<uint8_t>(escape & 0xFF), static_cast<uint8_t>(escape >> 8)},
                  {body});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> text = lzpSample(1, 3000, kLzpAlphabet);
    const uint32_t bits = unqbz::HashedLzpDecoder::tableBits(0);
    // Each lag is coded under two escapes, a fixed one and one from lzpPassEscape, which gives six
    // seeds. Lags must stay below 256 to fit the parameter byte.
    for (const uint32_t lag : {4u, 9u, 66u}) {
        write(dir, "hashed-" + std::to_string(lag), 0, static_cast<uint8_t>(lag), 0xC502,
              unqbz::writer::encodeHashedLzp(text, bits, 0xC502, lag));
        write(dir, "hashed-a7-" + std::to_string(lag), 0, static_cast<uint8_t>(lag), unqbz::lzpPassEscape(12),
              unqbz::writer::encodeHashedLzp(text, bits, unqbz::lzpPassEscape(12), lag));
    }
    write(dir, "passes-mode1", 1, 0xFF, 0, unqbz::writer::encodeLzpPasses(1, 0, text, 0));
    write(dir, "passes-mode1-short-room", 1, 0, 0, unqbz::writer::encodeLzpPasses(1, 0, text, 0));
    // The encoder's second argument is also packed into the selector from bit 2 up: 3 | (15 << 2)
    // is 63, and 3 | (3 << 2) in the next seed is 15.
    write(dir, "passes-mode2", 3 | (15 << 2), 0xFF, 0, unqbz::writer::encodeLzpPasses(2, 15, text, 0));
    write(dir, "passes-mode2-param3", 3 | (3 << 2), 0xFF, 0, unqbz::writer::encodeLzpPasses(2, 3, text, 0));
    return 0;
}
