// x86 conversion on arbitrary bytes: it stays inside the buffer, leaves the
// last two bytes alone, and the writer's encoding direction undoes it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transforms/x86_filter.h"
#include "writer/transforms/x86_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> buffer = input;
    unqbz::decodeX86(buffer);
    if (size >= 2 && (buffer[size - 1] != input[size - 1] || buffer[size - 2] != input[size - 2])) __builtin_trap();
    if (unqbz::writer::encodeX86(buffer) != input) __builtin_trap();
    return 0;
}
