// Arbitrary bytes as a solid stream at the smallest block size.
// Byte 0: bits 0-1 model level (mod 3), bits 2-4 data check method, bit 5
// header-only decoding; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/solid_decoder.h"
#include "crypto/checksum.h"
#include "stream/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t level = (data[0] & 3) % 3;
    const uint32_t method = (data[0] >> 2) & 7;
    const bool headerOnly = (data[0] & 0x20) != 0;
    unqbz::MemoryStream input;
    input.attach(data + 1, size - 1);
    std::unique_ptr<unqbz::Checksum> check = unqbz::createChecksum(method);
    unqbz::SolidDecoder decoder(unqbz::SolidDecoder::maxBlockFor(0), level, input, check.get());
    if (decoder.begin() != 0) return 0;
    int32_t result;
    uint32_t sink = 0;
    while ((result = decoder.decodeBlock(headerOnly)) > 0) {
        if (!headerOnly) sink += decoder.output()[result - 1];
    }
    if (result == 0) sink += static_cast<uint32_t>(decoder.verifyEnd());
    return static_cast<int>(sink & 0);
}
