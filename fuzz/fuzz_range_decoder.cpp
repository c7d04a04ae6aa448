// Decodes a mixture of models and integer codes from arbitrary bytes. The
// input itself chooses the operations and their parameters, so every code
// path is reached; the decoder must neither crash nor hang, whatever it reads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "entropy/frequency_model.h"
#include "entropy/integer_codes.h"
#include "entropy/range_decoder.h"
#include "entropy/value_model.h"
#include "stream/stream.h"

using namespace unqbz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream stream;
    stream.attach(data, size);
    RangeDecoder coder;
    coder.startDecoding(stream);

    FrequencyModel small(&coder, 6);
    FrequencyModel wide(&coder, 300);
    FrequencyModel bare(nullptr, 40);  // attached later, as some stages do
    ValueModel plain(0, &coder);
    ValueModel escaping(1, &coder);
    uint8_t bits[64];

    // A step may read no byte at all, so the number of steps is capped.
    for (int step = 0; step < 2000; ++step) {
        if ((stream.error() != 0) && step > 64) break;
        switch (decodeUniform(coder, 12)) {
            case 0: decodeUniform(coder, decodeWord32(coder)); break;
            case 1: decodeFlag(coder); break;
            case 2: decodeBitString(coder, bits, decodeUniform(coder, 8 * sizeof bits + 1)); break;
            case 3: decodeWidthValue(coder, decodeUniform(coder, 40)); break;
            case 4: decodeBoundedValue(coder, decodeWord32(coder)); break;
            case 5: decodeModelWidthValue(small); break;
            case 6: wide.decodeSymbol(); break;
            case 7: plain.decodeValue(); break;
            case 8: escaping.decodeValue(); break;
            case 9:
                // Hostile limits, including ones below the symbol count.
                small.configure(decodeUniform(coder, 64), decodeUniform(coder, 20000), decodeUniform(coder, 20000));
                wide.configure(decodeUniform(coder, 64), decodeUniform(coder, 20000), decodeUniform(coder, 20000));
                break;
            case 10: {
                const uint32_t n = decodeUniform(coder, 400);
                if (wide.resize(n) == 0 && n != 0) wide.raiseFrequency(decodeUniform(coder, n) % n, decodeUniform(coder, 5000));
                break;
            }
            default:
                bare.configure(decodeUniform(coder, 8), decodeUniform(coder, 100), decodeUniform(coder, 100));
                bare.attachCoder(&coder);
                bare.decodeSymbol();
                break;
        }
    }
    return 0;
}
