// The record and delta filters on arbitrary input.
// Byte 0 picks the model level (mod 3); the rest is the filter's input. A
// decoding that writes every byte must be what the writer's encoding
// direction turns back into the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transforms/record_filter.h"
#include "writer/transforms/record_filter_encoder.h"

namespace {

// One filter per level over scratch of exactly the size it asks for, so any
// use beyond it is caught.
struct Filters {
    Filters() {
        for (uint32_t level = 0; level < 3; ++level) {
            const uint32_t needed = level == 0 ? 0 : (level == 1 ? 4 : 13) * unqbz::RecordFilter::kTableBytes;
            scratch[level].resize(needed);
            filter[level] = unqbz::makeBlockFilter(level, scratch[level]);
            if (filter[level]->scratchNeeded() != needed) __builtin_trap();
        }
    }
    std::vector<uint8_t> scratch[3];
    std::unique_ptr<unqbz::BlockFilter> filter[3];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    static Filters filters;
    const uint32_t level = data[0] % 3;
    const auto length = static_cast<uint32_t>(size - 1);
    // Copies of exactly the input's length, so reads and writes past either end are caught.
    const std::vector<uint8_t> src(data + 1, data + size);
    std::vector<uint8_t> out(length);
    const unqbz::FilterResult r = filters.filter[level]->decodeFiltered(src.data(), length, out.data());
    if (r.written > length) __builtin_trap();
    if (r.written == length && length != 0) {
        const unqbz::writer::FilterEncoding e = unqbz::writer::encodeFilterStage(out, level);
        if (!e.complete || e.coded != src || e.report != r.report) __builtin_trap();
    }
    return 0;
}
