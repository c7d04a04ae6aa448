/*
 * Checks the adaptive value code against hand-built symbol sequences and against its encoder
 * counterpart. A value is coded as a class from a frequency model followed by an offset within the
 * class, either for the value itself or for its zigzag difference from the last one. Which of the
 * two is used follows from running means that both sides update after each value, so decoding must
 * start from a fresh model and go in coding order. Values that need more than 32 bits go through
 * an escape class and leave this state unchanged.
 */
#include <gtest/gtest.h>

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

// The 32 classes cover values of up to 32 bits, and mode 1 adds a 33rd for the escape. Mode 2 gets
// a model without symbols.
TEST(ValueModel, ModelSizesFollowTheEscapeMode) {
    RangeDecoder coder;
    ValueModel plain(0, &coder), escaping(1, &coder), other(2, &coder);
    EXPECT_EQ(plain.model().count(), 32u);
    EXPECT_EQ(escaping.model().count(), 33u);
    EXPECT_EQ(other.model().count(), 0u);
    EXPECT_EQ(escaping.status(), 0);
    EXPECT_EQ(plain.model().totalLimit(), 16384u);
    EXPECT_EQ(plain.model().freqLimit(), 16384u);
}

// Worked by hand: 1000 is plain (both means 0); then meanValue 500, meanDelta
// 1000, so 1000 is plain again; then meanValue 625, meanDelta 250 and 990 is
// coded as the zigzag difference -10 -> 19, class 4.
TEST(ValueModel, PlainThenPredictedValues) {
    Bytes out;
    writer::RangeEncoder enc(out);
    // This stands in for the model inside ValueModel, so its symbol count and limits must be the
    // same, or the class intervals would differ from the first symbol on.
    FrequencyModel classes(FrequencyModel::CoderLimits{}, 32);
    classes.configure(1, 16384, 16384);
    // 1000 lies between 512 and 1023, which is class 9, and its offset is 488 out of 512.
    writer::encodeSymbol(enc, classes, 9);
    enc.encodeInterval(1000 - 512, 1, 512);
    writer::encodeSymbol(enc, classes, 9);
    enc.encodeInterval(1000 - 512, 1, 512);
    // 19 lies between 16 and 31, so class 4 is followed by offset 3 out of 16.
    writer::encodeSymbol(enc, classes, 4);
    enc.encodeInterval(19 - 16, 1, 16);
    enc.flushEncoding();

    Decoding d(out);
    ValueModel values(0, &d.coder);
    EXPECT_EQ(values.decodeValue(), 1000u);
    EXPECT_EQ(values.meanValue(), 500u);
    EXPECT_EQ(values.meanDelta(), 1000u);
    EXPECT_EQ(values.decodeValue(), 1000u);
    EXPECT_EQ(values.meanValue(), 625u);
    EXPECT_EQ(values.meanDelta(), 250u);
    // meanDelta 250 is now below meanValue 625, so the decoder reads 19 as a difference: 1000 - 10
    // = 990.
    EXPECT_EQ(values.decodeValue(), 990u);
    EXPECT_EQ(d.stream.position(0), out.size());

    Bytes twin;
    writer::RangeEncoder enc2(twin);
    writer::ValueEncoder encoder(0);
    for (uint64_t v : {1000u, 1000u, 990u}) encoder.encodeValue(enc2, v);
    enc2.flushEncoding();
    EXPECT_EQ(twin, out);
}

TEST(ValueModel, EscapeLeavesTheStateAlone) {
    const uint64_t big = 0x0000012345678ABCull;
    Bytes out;
    writer::RangeEncoder enc(out);
    FrequencyModel classes(FrequencyModel::CoderLimits{}, 33);
    classes.configure(1, 16384, 16384);
    // Symbol 32 is the escape. The high word 0x123 follows as a width value, then the low word
    // 0x45678ABC in full.
    writer::encodeSymbol(enc, classes, 32);
    writer::encodeWidthValue(enc, 32, static_cast<uint32_t>(big >> 32));
    writer::encodeWord32(enc, static_cast<uint32_t>(big));
    enc.flushEncoding();
    Decoding d(out);
    ValueModel values(1, &d.coder);
    EXPECT_EQ(values.decodeValue(), big);
    EXPECT_EQ(values.lastValue(), 0u);
    EXPECT_EQ(values.meanValue(), 0u);
    EXPECT_EQ(values.meanDelta(), 0u);

    // Through the twins: the value after the escape is predicted from 70000.
    const std::vector<uint64_t> seq = {70000, 70004, 0xFFFFFFFF00000001ull, 70002, 5, 0xFFFFFFFFull, 0x100000000ull};
    Bytes twin;
    writer::RangeEncoder enc2(twin);
    writer::ValueEncoder encoder(1);
    for (uint64_t v : seq) encoder.encodeValue(enc2, v);
    enc2.flushEncoding();
    Decoding d2(twin);
    ValueModel values2(1, &d2.coder);
    for (size_t i = 0; i < seq.size(); ++i) {
        // Taken before decoding, because only then can the check below show that an escape left
        // the last value alone.
        const uint32_t last = values2.lastValue();
        EXPECT_EQ(values2.decodeValue(), seq[i]) << i;
        if (seq[i] >> 32 != 0) {
            EXPECT_EQ(values2.lastValue(), last);
        }
    }
    EXPECT_EQ(d2.stream.position(0), twin.size());
}

// A difference d of zero or more maps to 2d and a negative one to 2|d| - 1, so small steps either
// way give small codes. The difference wraps as a signed 32-bit number: 0x80000000 against 0
// counts as -2^31 and gives 0xFFFFFFFF, the largest code.
TEST(ValueModel, ZigzagExtremes) {
    EXPECT_EQ(ValueModel::zigzag(5, 5), 0u);
    EXPECT_EQ(ValueModel::zigzag(6, 5), 2u);
    EXPECT_EQ(ValueModel::zigzag(4, 5), 1u);
    EXPECT_EQ(ValueModel::zigzag(0x7FFFFFFF, 0), 0xFFFFFFFEu);
    EXPECT_EQ(ValueModel::zigzag(0x80000000u, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace unqbz
