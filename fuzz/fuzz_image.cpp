// Image prediction on arbitrary input: bytes 0-1 give the width (12 bits,
// little-endian), the rest is the coded image. The writer's separately
// written predictor must give the input back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transforms/image_predictor.h"
#include "writer/transforms/image_encoder.h"

namespace {

struct Work {
    std::vector<uint8_t> tables = std::vector<uint8_t>(unqbz::ImagePredictor::kWorkBytes, 0x5A);
    unqbz::ImagePredictor predictor{tables};
    std::vector<uint8_t> out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static Work w;
    const uint32_t width = (data[0] | uint32_t{data[1]} << 8) & 0xFFF;
    const std::span<const uint8_t> in(data + 2, size - 2);
    w.out.assign(in.size(), 0);
    w.predictor.decodeImage(in, w.out, width);
    if (unqbz::writer::encodeImage(w.out, width) != std::vector<uint8_t>(in.begin(), in.end())) __builtin_trap();
    return 0;
}
