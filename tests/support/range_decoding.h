// A range decoder started on its own copy of some coded bytes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "entropy/range_decoder.h"
#include "stream/stream.h"

namespace unqbz::test {

struct Decoding {
    explicit Decoding(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        stream.attach(data.data(), data.size());
        coder.startDecoding(stream);
    }
    std::vector<uint8_t> data;
    MemoryStream stream;
    RangeDecoder coder;
};

}  // namespace unqbz::test
