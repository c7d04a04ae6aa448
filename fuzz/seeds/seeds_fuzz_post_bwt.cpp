// Writes encoder-made payloads for fuzz_post_bwt into the folder argv[1]:
// three bytes of (length − 1), then the payload.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "writer/codec/post_bwt_encoder.h"
#include "seed_file.h"

namespace {

// Encodes byte blocks of different shapes and saves each payload behind its coded length: a single
// byte, long runs, all 256 values once, plain text and random runs. Data must not be empty,
// because the prefix stores the size minus one and 0 would wrap.
void writeSeed(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> payload = unqbz::writer::encodePostBwt(data);
    // Lengths above 64 KiB are marked by a third byte of 0xF0 or more.
    const auto m = static_cast<uint32_t>(data.size() - 1) | (data.size() > 0x10000 ? 0xF00000u : 0u);
    // Low byte first: 1000 bytes give 999 = 0x0003E7, stored as E7 03 00. For 200000, 199999 =
    // 0x030D3F becomes 0xF30D3F with the marker, stored as 3F 0D F3.
    writeSeedFile(dir / name,
                  {static_cast<uint8_t>(m & 0xFF), static_cast<uint8_t>((m >> 8) & 0xFF),
                   static_cast<uint8_t>((m >> 16) & 0xFF)},
                  {payload});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::mt19937 rng(1);

    writeSeed(dir, "one", {0x41});
    writeSeed(dir, "run", std::vector<uint8_t>(1000, 7));
    writeSeed(dir, "long", std::vector<uint8_t>(200000, 3));
    std::vector<uint8_t> distinct(256);
    // Counts down from 255 to 0, so no value occurs twice and there is no run to code.
    for (int i = 0; i < 256; ++i) distinct[i] = static_cast<uint8_t>(255 - i);
    writeSeed(dir, "distinct", distinct);
    const std::string text = "it was the best of times, it was the worst of times, it was the age of wisdom";
    writeSeed(dir, "text", std::vector<uint8_t>(text.begin(), text.end()));
    for (int s = 0; s < 6; ++s) {
        std::vector<uint8_t> data(50 + rng() % 4000);
        const uint32_t alphabet = 2 + rng() % 60;
        uint8_t b = 0;
        for (auto& x : data) {
            // A new value is drawn about once in five bytes and may equal the old one, so runs
            // average a little over five bytes. The first run can be of zeros, the starting value.
            if (rng() % 5 == 0) b = static_cast<uint8_t>(rng() % alphabet);
            x = b;
        }
        writeSeed(dir, "runs" + std::to_string(s), data);
    }
    return 0;
}
