// Everything the extract and test drivers see of one run of a block source:
// for comparing the threaded pipeline with the single-threaded decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/block_source.h"

namespace unqbz::test {

struct Transcript {
    bool begun = false;
    std::vector<int32_t> results;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> errors;  // inputError after each block, then after its stored digest
    std::vector<bool> digestsDiffer;
    int end = 7;

    bool operator==(const Transcript&) const = default;
};

// Runs the source to its end or its first failure, as the drivers do.
inline Transcript transcriptOf(BlockSource& source) {
    Transcript t;
    if (source.begin() != 0) return t;
    t.begun = true;
    for (;;) {
        const int32_t n = source.decodeBlock();
        t.results.push_back(n);
        if (n < 0) break;
        t.errors.push_back(source.inputError());
        if (n == 0) {
            t.end = source.verifyEnd();
            break;
        }
        t.blocks.emplace_back(source.output(), source.output() + n);
        if (source.hasBlockCheck()) t.digestsDiffer.push_back(source.blockDigestDiffers());
        t.errors.push_back(source.inputError());
        if (t.errors.back() != 0) break;
    }
    return t;
}

}  // namespace unqbz::test
