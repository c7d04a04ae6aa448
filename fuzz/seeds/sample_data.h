// Sample contents for seed files: real machine code, records and pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

// The seed program's own executable (x86 code on the machines we build on).
inline std::vector<uint8_t> ownExecutable() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// count records of width bytes: a counter, a slowly changing field and text.
inline std::vector<uint8_t> records(uint32_t width, uint32_t count) {
    std::vector<uint8_t> b;
    for (uint32_t r = 0; r < count; ++r)
        for (uint32_t c = 0; c < width; ++c)
            b.push_back(static_cast<uint8_t>(c == 0 ? r : c == 1 ? r / 7 : "record"[c % 6]));
    return b;
}

// width x height pixels of a smooth RGB picture.
inline std::vector<uint8_t> picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                b.push_back(static_cast<uint8_t>(128 + 90 * std::sin((x + 2.0 * c) / 17.0) * std::cos((y + c) / 23.0) +
                                                 (x * 7 + y * 3) % 5));
    return b;
}
