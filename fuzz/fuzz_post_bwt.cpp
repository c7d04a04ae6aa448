// Post-BWT symbol decoding of an arbitrary payload. The first three bytes
// give the block length (1 to 1 MiB, little-endian length − 1), the rest is
// the payload. Where the processor runs both forms of the decoding loop, the
// other form must return and write the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/post_bwt.h"
#include "entropy/range_decoder.h"
#include "stream/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Lengths above 64 KiB (slow to fuzz) only when the third byte is 0xF0 or more.
    const uint32_t raw = data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16);
    const uint32_t n = 1 + (raw & (data[2] >= 0xF0 ? 0xFFFFF : 0xFFFF));
    const uint8_t* payload = data + 3;
    const size_t length = size - 3;

    unqbz::PostBwtDecoder decoder;
    const auto decode = [&](std::vector<uint8_t>& out, unqbz::post_bwt::LoopForm form) {
        unqbz::MemoryStream stream;
        stream.attach(payload, length);
        unqbz::RangeDecoder coder;
        coder.startDecoding(stream);
        unqbz::DirectionalBitReader bits;
        bits.attach(payload, length, true);
        out.assign(n, 0);
        return decoder.decodeSymbols(out.data(), n, coder, bits, form);
    };
    using unqbz::post_bwt::LoopForm;
    std::vector<uint8_t> out;
    const LoopForm chosen = unqbz::post_bwt::chosenLoopForm();
    const uint32_t r = decode(out, chosen);
    if (r != 0 && r != n) std::abort();
    if (chosen == LoopForm::wide) {
        std::vector<uint8_t> again;
        if (decode(again, LoopForm::baseline) != r || again != out) std::abort();
    }
    return 0;
}
