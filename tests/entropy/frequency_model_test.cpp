#include <gtest/gtest.h>

#include <vector>

#include "entropy/frequency_model.h"
#include "entropy/integer_codes.h"
#include "platform/construction_error.h"
#include "stream/stream.h"
#include "support/range_decoding.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Decoding;

TEST(FrequencyModel, LimitsFollowTheCoder) {
    RangeDecoder coder;
    FrequencyModel withCoder(&coder, 5);
    EXPECT_EQ(withCoder.totalLimit(), 16384u);
    EXPECT_EQ(withCoder.freqLimit(), 16384u);
    EXPECT_EQ(withCoder.total(), 5u);
    EXPECT_EQ(withCoder.resize(16385), 2);
    EXPECT_EQ(withCoder.count(), 5u);

    FrequencyModel bare;
    EXPECT_EQ(bare.totalLimit(), 0xFFFFFFFFu);
    bare.configure(0, 20000, 20000);
    EXPECT_EQ(bare.increment(), 1u);
    EXPECT_EQ(bare.totalLimit(), 20000u);
    bare.attachCoder(&coder);
    EXPECT_EQ(bare.totalLimit(), 16384u);
    EXPECT_EQ(bare.freqLimit(), 20000u);  // left alone

    FrequencyModel encoderSide(FrequencyModel::CoderLimits{}, 3);
    EXPECT_EQ(encoderSide.totalLimit(), 16384u);
    encoderSide.configure(7, 99999, 99999);
    EXPECT_EQ(encoderSide.totalLimit(), 16384u);
    EXPECT_EQ(encoderSide.increment(), 7u);

    EXPECT_THROW(FrequencyModel(&coder, 20000), ConstructionError);
}

TEST(FrequencyModel, ResizeWithinCapacityKeepsFrequencies) {
    FrequencyModel m(nullptr, 6);
    m.setFrequency(4, 10);
    m.setFrequency(5, 0);  // 0 counts as 1
    EXPECT_EQ(m.total(), 4u + 10 + 1);
    ASSERT_EQ(m.resize(3), 0);
    EXPECT_EQ(m.total(), 3u);
    ASSERT_EQ(m.resize(6), 0);
    EXPECT_EQ(m.frequency(4), 10u);
    EXPECT_EQ(m.total(), 15u);
    ASSERT_EQ(m.resize(8), 0);  // a new table
    EXPECT_EQ(m.total(), 8u);
    EXPECT_EQ(m.frequency(4), 1u);

    m.setFrequency(2, 5);
    m.lowerFrequency(2, 9);  // never below 1
    EXPECT_EQ(m.frequency(2), 1u);
    m.raiseFrequency(2, 4);
    m.lowerFrequency(2, 2);
    EXPECT_EQ(m.frequency(2), 3u);
    EXPECT_EQ(m.total(), 10u);
}

TEST(FrequencyModel, FirstSymbolIsCodedAgainstAFlatTotal) {
    for (uint32_t s : {0u, 3u, 6u}) {
        Bytes out;
        writer::RangeEncoder enc(out);
        writer::encodeUniform(enc, 7, s);
        enc.flushEncoding();
        Decoding d(out);
        FrequencyModel m(&d.coder, 7);
        EXPECT_EQ(m.decodeSymbol(), s);
        EXPECT_EQ(m.frequency(s), 2u);
        EXPECT_EQ(m.total(), 8u);
    }
}

TEST(FrequencyModel, TotalOverLimitRescalesAtTheNextStep) {
    FrequencyModel m(FrequencyModel::CoderLimits{}, 2);
    m.configure(1, 16384, 16384);
    for (int i = 0; i < 16383; ++i) m.commit(0);
    EXPECT_EQ(m.total(), 16385u);  // frequency 16384 is not over its limit
    EXPECT_EQ(m.frequency(0), 16384u);

    Decoding d(Bytes(8, 0));
    m.attachCoder(&d.coder);
    EXPECT_EQ(m.decodeSymbol(), 0u);  // rescaled first: 8192 + 1, then + 1
    EXPECT_EQ(m.frequency(0), 8193u);
    EXPECT_EQ(m.total(), 8194u);
}

TEST(FrequencyModel, FrequencyOverLimitRescalesRightAfterTheUpdate) {
    FrequencyModel m(FrequencyModel::CoderLimits{}, 3);
    m.configure(1, 10, 16384);
    for (int i = 0; i < 9; ++i) m.commit(0);
    EXPECT_EQ(m.frequency(0), 10u);
    m.commit(0);
    EXPECT_EQ(m.frequency(0), 6u);
    EXPECT_EQ(m.total(), 8u);
}

TEST(FrequencyModel, RescaleMakesAsManyPassesAsNeeded) {
    FrequencyModel m(nullptr, 2);
    m.configure(1, 0xFFFFFFFF, 100);
    m.setFrequency(0, 1000);
    m.rescale();  // 500, 250, 125, 63
    EXPECT_EQ(m.frequency(0), 63u);
    EXPECT_EQ(m.total(), 64u);
    m.rescale();  // always one pass
    EXPECT_EQ(m.frequency(0), 32u);
}

TEST(FrequencyModel, RescaleStopsWhenNothingChanges) {
    FrequencyModel m(FrequencyModel::CoderLimits{}, 40);
    m.configure(1, 16384, 2);
    m.setFrequency(7, 300);
    m.rescale();
    EXPECT_EQ(m.total(), 40u);
    EXPECT_EQ(m.frequency(7), 1u);

    // Decoding still works against the total above the limit.
    Bytes out;
    writer::RangeEncoder enc(out);
    FrequencyModel twin(FrequencyModel::CoderLimits{}, 40);
    twin.configure(1, 16384, 2);
    for (uint32_t s : {39u, 0u, 5u, 5u}) writer::encodeSymbol(enc, twin, s);
    enc.flushEncoding();
    Decoding d(out);
    FrequencyModel dec(&d.coder, 40);
    dec.configure(1, 16384, 2);
    for (uint32_t s : {39u, 0u, 5u, 5u}) EXPECT_EQ(dec.decodeSymbol(), s);
    EXPECT_FALSE(d.coder.error());
}

TEST(FrequencyModel, EmptyModelFlagsInsteadOfCrashing) {
    Decoding d(Bytes(8, 0x55));
    FrequencyModel m(&d.coder, 0);
    EXPECT_EQ(m.decodeSymbol(), 0u);
    EXPECT_TRUE(d.coder.error());
}

}  // namespace
}  // namespace unqbz
