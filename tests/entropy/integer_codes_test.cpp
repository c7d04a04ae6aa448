/*
 * Checks the integer codes in both directions: expected bytes are built from raw intervals, read
 * back through the decode functions and, in several tests, compared with what the encoder's own
 * functions write. The model-driven codes change state with each symbol, so encoder and decoder
 * models must start alike and see the same values in the same order. The encoder's bytes are
 * complete once flushEncoding() has run, and the decoder stands exactly at their end after the
 * last value. The final test mixes the codes on one coder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <variant>
#include <vector>

#include "entropy/frequency_model.h"
#include "entropy/integer_codes.h"
#include "entropy/value_model.h"
#include "stream/stream.h"
#include "support/range_decoding.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"
#include "writer/entropy/value_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Decoding;

// Codes raw (value, total) pieces with the encoder's interval primitive only.
Bytes pieces(const std::vector<std::pair<uint32_t, uint32_t>>& list) {
    // Each piece takes an interval of width 1 out of its total, so {2, 3} is the last third of the
    // range. The flush must come last, because it writes the bytes the decoder still needs for the
    // final symbols.
    Bytes out;
    writer::RangeEncoder enc(out);
    for (auto [value, total] : list) enc.encodeInterval(value, 1, total);
    enc.flushEncoding();
    return out;
}

TEST(IntegerCodes, BitLength) {
    // Zero counts as one bit long, the same as 1. The other pairs sit on both sides of a power of
    // two, where an error of one would show.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}, {256, 9}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (auto [x, bits] : cases) EXPECT_EQ(bitLength(x), bits) << x;
}

// decodeUniform splits large ranges into pieces of at most 16384 values.
TEST(IntegerCodes, UniformPieces) {
    struct Case {
        uint32_t n, value;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
    };
    // Up to 16384 one piece is enough, up to 0x4000000 there are two, and above that three. The
    // lower pieces hold 13 bits each; the top piece has a total of (n >> 13) + 1 or (n >> 26) + 1.
    // For n = 16385 that is 2 + 1 = 3, and 16384 splits into 2 and 0. The total comes from n and
    // not n - 1, which is why 0x4000000 gives 8193.
    const Case cases[] = {
        {16384, 16383, {{16383, 16384}}},
        {16385, 16384, {{2, 3}, {0, 8192}}},
        {16385, 24575, {{2, 3}, {8191, 8192}}},  // beyond n - 1: not clamped
        {0x4000000, 0x3FFFFFF, {{8191, 8193}, {8191, 8192}}},
        {0x4000001, 0x4000000, {{1, 2}, {0, 8192}, {0, 8192}}},
        {0xFFFFFFFF, 0xFEDCBA98, {{0x3F, 64}, {0xFEDCBA98 >> 13 & 8191, 8192}, {0xFEDCBA98 & 8191, 8192}}},
    };
    for (const Case& c : cases) {
        const Bytes bytes = pieces(c.pieces);
        Decoding d(bytes);
        EXPECT_EQ(decodeUniform(d.coder, c.n), c.value) << c.n;
        // The value alone could be right with a piece too few or too many read, so the position is
        // checked as well.
        EXPECT_EQ(d.stream.position(0), bytes.size()) << c.n;

        Bytes viaTwin;
        writer::RangeEncoder enc(viaTwin);
        writer::encodeUniform(enc, c.n, c.value);
        enc.flushEncoding();
        // Equal bytes show that the encoder splits at the same places; a round trip alone would
        // also pass if both sides shared a wrong split.
        EXPECT_EQ(viaTwin, bytes) << c.n;
    }
}

TEST(IntegerCodes, WidthValueOfWidthZeroAndOne) {
    const Bytes one = pieces({{1, 2}});
    Decoding d(one);
    EXPECT_EQ(decodeWidthValue(d.coder, 0), 0u);  // a certain symbol: reads nothing
    // These four bytes were loaded when decoding started, so the position shows that width 0
    // consumed nothing more.
    EXPECT_EQ(d.stream.position(0), 4u);
    EXPECT_EQ(decodeWidthValue(d.coder, 1), 1u);  // a flag
    EXPECT_EQ(d.stream.position(0), one.size());
}

TEST(IntegerCodes, WidthAndBoundedValues) {
    // Width 5: class 3 of 5, then 8 + uniform(8).
    Decoding d(pieces({{3, 5}, {5, 8}, {0, 5}, {1, 2}, {2, 3}, {0, 4}}));
    EXPECT_EQ(decodeWidthValue(d.coder, 5), 13u);
    // Class 0 holds both 0 and 1 and is followed by a choice of two. Class k above it stands for
    // 2^k plus a uniform choice of 2^k, so width 5 needs classes 0 to 4 and reaches 31.
    EXPECT_EQ(decodeWidthValue(d.coder, 5), 1u);
    EXPECT_EQ(decodeBoundedValue(d.coder, 5), 4u);  // bitLength(4) = 3: class 2 of 3, then 4 + 0
    EXPECT_FALSE(d.coder.error());
}

TEST(IntegerCodes, BitStringOf13Bits) {
    const Bytes bytes = pieces({{0xA7, 256}, {0x15, 32}});
    Decoding d(bytes);
    // The third byte is a marker: 13 bits fill two bytes, and the decoder must not write past
    // them.
    uint8_t buffer[3] = {0, 0, 0x77};
    decodeBitString(d.coder, buffer, 13);
    EXPECT_EQ(buffer[0], 0xA7);
    // The five bits left over are coded as one number out of 32 and stored at the top of the byte,
    // so 0x15 becomes 0xA8 with three zero bits below.
    EXPECT_EQ(buffer[1], 0x15 << 3);
    EXPECT_EQ(buffer[2], 0x77);

    Bytes twin;
    writer::RangeEncoder enc(twin);
    // 0xAF >> 3 is 0x15, so this input must give the same bytes as the pieces above although its
    // low bits are set.
    const uint8_t in[2] = {0xA7, 0xAF};  // the low 3 bits are not coded
    writer::encodeBitString(enc, in, 13);
    enc.flushEncoding();
    EXPECT_EQ(twin, bytes);
}

TEST(IntegerCodes, Word32Pieces) {
    // The word is cut into 10, 11 and 11 bits, highest first, which keeps each total within the
    // coder's limit of 16384.
    Decoding d(pieces({{0x3FF, 1024}, {0x2AA, 2048}, {0x555, 2048}}));
    EXPECT_EQ(decodeWord32(d.coder), (0x3FFu << 22) | (0x2AAu << 11) | 0x555u);
}

TEST(IntegerCodes, ModelWidthValue) {
    Bytes out;
    writer::RangeEncoder enc(out);
    // The encoder's model is built from limits alone, while the decoder's is tied to its coder.
    // Both have 6 symbols and must adapt in step, so the two loops use the same list; 0 and 63 are
    // the ends of what six bits hold.
    FrequencyModel twin(FrequencyModel::CoderLimits{}, 6);
    for (uint32_t v : {0u, 1u, 63u, 32u, 2u}) writer::encodeModelWidthValue(enc, twin, v);
    enc.flushEncoding();
    Decoding d(out);
    FrequencyModel model(&d.coder, 6);
    for (uint32_t v : {0u, 1u, 63u, 32u, 2u}) EXPECT_EQ(decodeModelWidthValue(model), v);
    EXPECT_EQ(d.stream.position(0), out.size());
}

// Every code mixed at random, through the encoder twins and back.
TEST(IntegerCodes, RandomMixedRoundTrips) {
    // The fixed seed makes a failing round come back in the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        struct Op {
            int kind;
            uint32_t param;
            uint64_t value;
        };
        std::vector<Op> ops;
        Bytes out;
        writer::RangeEncoder enc(out);
        FrequencyModel encModel(FrequencyModel::CoderLimits{}, 20);
        // The decoder's model takes these settings from the getters further down, since drawing
        // them again would give other numbers.
        encModel.configure(1 + rng() % 30, 64 + rng() % 2000, 200 + rng() % 16384);
        // Mode 1 has the escape class, which values above 32 bits need.
        writer::ValueEncoder encValues(1);
        const int count = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < count; ++i) {
            Op op{static_cast<int>(rng() % 7), 0, 0};
            const uint32_t width = rng() % 33;
            // Shifting a 32-bit number by 32 is undefined, so the full width is handled apart from
            // the mask.
            const uint32_t wide = width == 0 ? 0 : (width == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << width) - 1));
            switch (op.kind) {
                case 0:
                    // The random shift spreads the sizes over all bit lengths, so that small
                    // ranges occur too. The maximum keeps param from being 0, which the modulo
                    // below could not take.
                    op.param = std::max<uint32_t>(1, static_cast<uint32_t>(rng()) >> (rng() % 32));
                    op.value = rng() % op.param;
                    writer::encodeUniform(enc, op.param, static_cast<uint32_t>(op.value));
                    break;
                case 1:
                    op.value = rng() & 1;
                    writer::encodeFlag(enc, static_cast<uint32_t>(op.value));
                    break;
                case 2:
                    op.value = rng();
                    writer::encodeWord32(enc, static_cast<uint32_t>(op.value));
                    break;
                case 3:
                    op.param = width;
                    op.value = width <= 1 ? (width == 0 ? 0 : rng() & 1) : wide;
                    writer::encodeWidthValue(enc, op.param, static_cast<uint32_t>(op.value));
                    break;
                case 4:
                    op.param = std::max<uint32_t>(1, static_cast<uint32_t>(rng()) >> (rng() % 32));
                    op.value = rng() % op.param;
                    writer::encodeBoundedValue(enc, op.param, static_cast<uint32_t>(op.value));
                    break;
                case 5:
                    op.value = rng() % 20;
                    writer::encodeSymbol(enc, encModel, static_cast<uint32_t>(op.value));
                    break;
                default:
                    // About a quarter of the values use 64 random bits and mostly take the escape.
                    // The others are small or 32 bits wide, which moves the means up and down.
                    op.value = rng() % 4 == 0 ? (uint64_t{rng()} << 32 | rng()) : (rng() % 2 ? rng() % 1000 : rng());
                    encValues.encodeValue(enc, op.value);
                    break;
            }
            ops.push_back(op);
        }
        enc.flushEncoding();

        Decoding d(out);
        // The decoder side starts with fresh models on one shared coder, as the encoder did, and
        // replays the operations in order.
        FrequencyModel model(&d.coder, 20);
        model.configure(encModel.increment(), encModel.freqLimit(), encModel.totalLimit());
        ValueModel values(1, &d.coder);
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            uint64_t got = 0;
            switch (op.kind) {
                case 0: got = decodeUniform(d.coder, op.param); break;
                case 1: got = decodeFlag(d.coder); break;
                case 2: got = decodeWord32(d.coder); break;
                case 3: got = decodeWidthValue(d.coder, op.param); break;
                case 4: got = decodeBoundedValue(d.coder, op.param); break;
                case 5: got = model.decodeSymbol(); break;
                default: got = values.decodeValue(); break;
            }
            // One wrong value puts the coder and both models out of step, so the test stops here
            // instead of reporting every later operation.
            ASSERT_EQ(got, op.value) << "round " << round << " op " << i << " kind " << op.kind;
        }
        ASSERT_EQ(d.stream.position(0), out.size());
        ASSERT_FALSE(d.coder.error());
    }
}

}  // namespace
}  // namespace unqbz
