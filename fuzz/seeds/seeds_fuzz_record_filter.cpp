// Writes encoder-made inputs for fuzz_record_filter into the folder argv[1]:
// the filters' coding, at each model level, of record tables, 16-bit samples,
// a periodic pattern and noise.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "seed_file.h"
#include "writer/transforms/record_filter_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of width bytes: a 16-bit row counter and a slowly swinging 16-bit value, low bytes first, a
// number from 0 to 3 that changes every 50 rows, then a fixed letter for each further column.
// Width 3 cuts a row after the value's low byte. The last row stops short when size is reached,
// and seeding with width gives the same table on every run.
Bytes table(uint32_t width, size_t size) {
    std::mt19937 rng(width);
    Bytes out;
    for (uint32_t i = 0; out.size() < size; ++i) {
        // Stays between 28000 and 32004, so it fits the two bytes it is split into.
        const auto value = static_cast<uint32_t>(30000 + 2000 * std::sin(i / 300.0) + rng() % 5);
        const uint8_t fields[] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>((i / 50) & 3)};
        for (uint32_t k = 0; k < width && out.size() < size; ++k)
            out.push_back(k < sizeof fields ? fields[k] : static_cast<uint8_t>('a' + k % 26));
    }
    return out;
}

Bytes samples(size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        // The swing of 8000 fits int16_t. A sample of -8000 is 0xE0C0 and goes out as C0 E0.
        const auto v = static_cast<int16_t>(8000 * std::sin(i / 40.0));
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: seeds_fuzz_record_filter DIR\n";
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<std::pair<std::string, Bytes>> originals = {
        {"w3", table(3, 12000)}, {"w8", table(8, 12000)}, {"w37", table(37, 12000)}, {"samples", samples(6000)}};
    Bytes periodic(12000);
    // Repeats 0x10, 0x50, 0x90, 0xD0.
    for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<uint8_t>(0x10 + 0x40 * (i % 4));
    originals.emplace_back("period4", periodic);
    std::mt19937 rng(3);
    Bytes noise(12000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 8);
    originals.emplace_back("noise", noise);
    // A table, noise that switches the filter off, and a table again.
    Bytes mixed = table(6, 6000);
    // The first table is 1000 whole rows of 6 bytes, so the noise starts on a row boundary.
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 3000);
    const Bytes again = table(16, 6000);
    mixed.insert(mixed.end(), again.begin(), again.end());
    originals.emplace_back("mixed", mixed);

    for (const auto& [name, bytes] : originals) {
        for (uint8_t level = 0; level < 3; ++level) {
            const unqbz::writer::FilterEncoding e = unqbz::writer::encodeFilterStage(bytes, level);
            // An encoding that did not complete leaves no file, so there may be fewer than three
            // per input.
            if (!e.complete) continue;
            writeSeedFile(dir / (name + "-level" + std::to_string(level)), {level}, {e.coded});
        }
    }
    return 0;
}
