// The sub-block LZP decoder's byte form (BlockType 6 and the pre-pass of
// types 0 and 2) on arbitrary input, as lzp_form_harness.h lays it out.
#include <cstddef>
#include <cstdint>

#include "lzp_form_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::runLzpForm<&unqbz::LzpDecoder::decodeBytes>(data, size);
}
