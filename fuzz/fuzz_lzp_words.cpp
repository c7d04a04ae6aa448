// The sub-block LZP decoder's word form (after the audio decoder at model
// level 2) on arbitrary input, as lzp_form_harness.h lays it out.
#include <cstddef>
#include <cstdint>

#include "lzp_form_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::runLzpForm<&unqbz::LzpDecoder::decodeWords>(data, size);
}
