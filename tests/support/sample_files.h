// Real files for transform tests: executables of this machine and corpus files.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/paths.h"

namespace unqbz::test {

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Executables that exist on this machine: a few from /usr/bin and unqbz itself.
inline std::vector<std::filesystem::path> machineExecutables() {
    std::vector<std::filesystem::path> found;
    for (const char* name : {"/usr/bin/ls", "/usr/bin/bash", "/usr/bin/env", "/usr/bin/cmake"})
        if (std::filesystem::is_regular_file(name)) found.emplace_back(name);
    found.push_back(unqbzBinary());
    return found;
}

// A smooth RGB picture with a little noise: width x height pixels, 3 bytes each.
inline std::vector<uint8_t> smoothPicture(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                const double v = 128 + 90 * std::sin((x + 2.0 * c) / 17.0) * std::cos((y + c) / 23.0) + rng() % 7;
                b.push_back(static_cast<uint8_t>(v));
            }
    return b;
}

// A binary PPM (P6, maxval 255) holding the given pixel bytes.
inline std::vector<uint8_t> ppmFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
    const std::string header = "P6\n# made by the tests\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// An uncompressed 24-bit BMP of rows of 3 x width bytes, each padded to 4.
inline std::vector<uint8_t> bmpFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
    const uint32_t row = (3 * width + 3) / 4 * 4;
    std::vector<uint8_t> file;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    file.push_back('B');
    file.push_back('M');
    put(54 + row * height, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(row * height, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (uint32_t y = 0; y < height; ++y) {
        file.insert(file.end(), pixels.begin() + size_t{3} * width * y, pixels.begin() + size_t{3} * width * (y + 1));
        file.insert(file.end(), row - 3 * width, 0);
    }
    return file;
}

}  // namespace unqbz::test
