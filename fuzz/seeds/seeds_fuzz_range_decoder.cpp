// Writes well-formed inputs for fuzz_range_decoder: each picks operations
// with the same flat codes the target reads and then codes valid fields.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "entropy/frequency_model.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"
#include "writer/entropy/value_encoder.h"

using namespace unqbz;

// Produces eight range-coded streams of 200 random operations each, by coding an operation number
// and then the fields that belong to it. Encoder, models and value encoders are created afresh for
// a seed and shared by its steps, so a field's coding can depend on the steps before it. The
// generator is seeded with the file number, and the order of its draws shapes all that follows.
// The folder argv[1] has to exist already.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    for (uint32_t seed = 0; seed < 8; ++seed) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> out;
        writer::RangeEncoder enc(out);
        FrequencyModel small(FrequencyModel::CoderLimits{}, 6);
        FrequencyModel wide(FrequencyModel::CoderLimits{}, 300);
        writer::ValueEncoder plain(0), escaping(1);
        for (int step = 0; step < 200; ++step) {
            // The number is coded as one of 12 although just 0 to 8 are drawn; 8 lands in the
            // default case.
            const uint32_t op = rng() % 9;  // the operations without reconfiguration
            writer::encodeUniform(enc, 12, op);
            switch (op) {
                case 0: {
                    // The random shift spreads the bounds over all magnitudes instead of mostly
                    // huge ones. It can leave 0, so the maximum keeps n at 1 or more, as rng() % n
                    // needs.
                    const uint32_t n = std::max<uint32_t>(1, static_cast<uint32_t>(rng()) >> (rng() % 32));
                    writer::encodeWord32(enc, n);
                    writer::encodeUniform(enc, n, rng() % n);
                    break;
                }
                case 1: writer::encodeFlag(enc, rng() & 1); break;
                case 2: {
                    const uint32_t nbits = rng() % 513;
                    // 64 bytes hold 512 bits, the largest nbits that % 513 can give.
                    std::vector<uint8_t> bits(64);
                    for (auto& b : bits) b = static_cast<uint8_t>(rng());
                    writer::encodeUniform(enc, 513, nbits);
                    writer::encodeBitString(enc, bits.data(), nbits);
                    break;
                }
                case 3: {
                    const uint32_t width = rng() % 33;
                    writer::encodeUniform(enc, 40, width);
                    // Keeps the top width bits of a 32-bit draw: width 5 shifts by 27 and leaves 0
                    // to 31. Width 0 is handled apart, since shifting a 32-bit value by 32 is
                    // undefined.
                    writer::encodeWidthValue(enc, width, width == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - width));
                    break;
                }
                case 4: {
                    const uint32_t n = std::max<uint32_t>(1, static_cast<uint32_t>(rng()) >> (rng() % 32));
                    writer::encodeWord32(enc, n);
                    writer::encodeBoundedValue(enc, n, rng() % n);
                    break;
                }
                case 5: writer::encodeModelWidthValue(enc, small, rng() % 32); break;
                case 6: writer::encodeSymbol(enc, wide, rng() % 300); break;
                // About two values in three stay below 5000; the rest use the full 32 bits.
                case 7: plain.encodeValue(enc, rng() % 3 ? rng() % 5000 : rng()); break;
                // About one value in four joins two draws into 64 bits; the others have 32.
                default: escaping.encodeValue(enc, rng() % 4 ? rng() : (uint64_t{rng()} << 32 | rng())); break;
            }
        }
        // The encoder still holds pending state after the last step, so it must be flushed before
        // out is written to the file.
        enc.flushEncoding();
        std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(seed), std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    return 0;
}
