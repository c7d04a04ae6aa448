// Column, run-length and fixed-layout decoding on arbitrary input.
// Byte 0 picks the form (mod 3), byte 1 its parameter: the column count, or
// the room for the output (64 + 4096 x byte; 0xFF: the whole buffer).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transforms/columns.h"
#include "writer/transforms/columns_encoder.h"

namespace {

constexpr size_t kRoom = 0xFFFFF + 4160;

struct Work {
    std::vector<uint8_t> scratch = std::vector<uint8_t>(4 * kRoom);
    std::vector<uint8_t> out = std::vector<uint8_t>(kRoom);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static Work w;
    const uint8_t parameter = data[1];
    const std::span<const uint8_t> in(data + 2, size - 2);
    const size_t room = parameter == 0xFF ? kRoom : 64 + size_t{parameter} * 4096;
    switch (data[0] % 3) {
        case 0: {
            if (in.size() > kRoom) return 0;
            const std::span<uint8_t> out = std::span(w.out).first(in.size());
            unqbz::decodeColumns(in, out, parameter);
            // A transposition: the writer's column order gives the input back.
            if (unqbz::writer::encodeColumns(out, parameter) != std::vector<uint8_t>(in.begin(), in.end()))
                __builtin_trap();
            break;
        }
        case 1: {
            const int64_t n = unqbz::decodeRunLength(in, std::span(w.out).first(room));
            if (n > static_cast<int64_t>(room)) __builtin_trap();
            break;
        }
        default: {
            // Scratch and output rooms both from the parameter, in turn.
            const bool tightScratch = (data[0] / 3) % 2 == 0;
            const int64_t n = unqbz::decodeFixedLayout(in, std::span(w.scratch).first(tightScratch ? room : w.scratch.size()),
                                                       std::span(w.out).first(tightScratch ? kRoom : room));
            if (n >= 0 && (n < unqbz::kFixedLayoutMinimum || n > static_cast<int64_t>(kRoom))) __builtin_trap();
            break;
        }
    }
    return 0;
}
