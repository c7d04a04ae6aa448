// Sample input for the LZP seeds: literals of a small alphabet that holds
// the escape bytes, and repeats of earlier stretches.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> lzpSample(uint32_t seed, size_t size, const std::vector<uint8_t>& alphabet) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data;
    while (data.size() < size) {
        if (rng() % 3 != 0 || data.size() < 8) {
            for (int i = rng() % 30; i-- > 0;) data.push_back(alphabet[rng() % alphabet.size()]);
        } else {
            const size_t distance = 1 + rng() % data.size();
            for (size_t i = rng() % 400; i-- > 0;) data.push_back(data[data.size() - distance]);
        }
    }
    return data;
}

// Escape bytes of both decoders and of the block passes among ordinary letters.
inline const std::vector<uint8_t> kLzpAlphabet = {'a', 'b', 'c', ' ', 'e', 0x7B, 0xF0, 0x02, 0xC5, 0xA7, 0x9B, 0x00};
