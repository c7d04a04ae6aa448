#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entropy/integer_codes.h"
#include "entropy/range_decoder.h"
#include "stream/stream.h"
#include "support/range_decoding.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Decoding;

// Worked by hand: 0xFFFFFFFF / 256 = 0xFFFFFF, low = 0x41 * 0xFFFFFF =
// 0x40FFFFBF; then range 0xFFFF, low = 0x4141FF7D, one settled byte 0x41 and
// the four flushed bytes 41 FF 7D 00.
TEST(RangeCoder, TwoFlatBytesGiveHandComputedOutput) {
    const Bytes expected = {0x41, 0x41, 0xFF, 0x7D, 0x00};
    Bytes out;
    writer::RangeEncoder enc(out);
    enc.encodeInterval(0x41, 1, 256);
    enc.encodeInterval(0x42, 1, 256);
    enc.flushEncoding();
    EXPECT_EQ(out, expected);

    Decoding d(expected);
    EXPECT_EQ(decodeUniform(d.coder, 256), 0x41u);
    EXPECT_EQ(decodeUniform(d.coder, 256), 0x42u);
    EXPECT_EQ(d.stream.position(0), expected.size());
    EXPECT_FALSE(d.coder.error());
}

// Worked by hand: symbols 64 and 4 of 16384 leave low = 0xFFFFFC, range 15,
// with the top byte unsettled, so the interval is cut to (-low) & 0x3FFF = 4
// before the shift, and once more (range 0x400) at low 0xFFFFFC00. The third
// symbol 0x1234 is only read back right if both cuts happened.
TEST(RangeCoder, SmallUnsettledRangeIsCutToTheNextBoundary) {
    const Bytes expected = {0x00, 0xFF, 0xFF, 0xFD, 0x23, 0x40, 0x00, 0x00, 0x00};
    Bytes out;
    writer::RangeEncoder enc(out);
    enc.encodeInterval(64, 1, 16384);
    enc.encodeInterval(4, 1, 16384);
    enc.encodeInterval(0x1234, 1, 16384);
    enc.flushEncoding();
    EXPECT_EQ(out, expected);

    Decoding d(expected);
    EXPECT_EQ(decodeUniform(d.coder, 16384), 64u);
    EXPECT_EQ(decodeUniform(d.coder, 16384), 4u);
    EXPECT_EQ(d.coder.low(), 0xFFFC0000u);
    EXPECT_EQ(d.coder.range(), 0x40000u);
    EXPECT_EQ(d.stream.position(0), 6u);
    EXPECT_EQ(decodeUniform(d.coder, 16384), 0x1234u);
    EXPECT_EQ(d.stream.position(0), expected.size());
    EXPECT_FALSE(d.coder.error());
}

TEST(RangeCoder, TotalOfOneReadsNothing) {
    const Bytes bytes = {0x12, 0x34, 0x56, 0x78, 0x9A};
    Decoding d(bytes);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.coder.getFrequency(1), 0u);
        d.coder.decodeUpdate(0, 1, 1);
    }
    EXPECT_EQ(d.stream.position(0), 4u);
    EXPECT_FALSE(d.coder.error());
}

TEST(RangeCoder, ValueAtTheTotalSetsErrorAndReadsAsTheLast) {
    const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Decoding d(bytes);
    // 0xFFFFFFFF / (0xFFFFFFFF / 256) = 256, one beyond the last value.
    EXPECT_EQ(d.coder.getFrequency(256), 255u);
    EXPECT_TRUE(d.coder.error());
    d.coder.decodeUpdate(255, 1, 256);

    // The flag is sticky: a new start reads four bytes and keeps it.
    const Bytes next = {0, 0, 0, 0, 0};
    MemoryStream other;
    other.attach(next.data(), next.size());
    d.coder.startDecoding(other);
    EXPECT_TRUE(d.coder.error());
    EXPECT_EQ(other.position(0), 4u);
}

TEST(RangeCoder, InvalidTotalsAreFlaggedNotFatal) {
    const Bytes bytes(16, 0xA5);
    for (uint32_t total : {0u, 16385u, 0xFFFFFFFFu}) {
        Decoding d(bytes);
        const uint32_t v = d.coder.getFrequency(total);
        d.coder.decodeUpdate(v, 1, total);
        EXPECT_TRUE(d.coder.error()) << total;
    }
    Decoding d(bytes);
    d.coder.getFrequency(2);
    d.coder.decodeUpdate(0, 0, 2);  // an empty interval
    EXPECT_TRUE(d.coder.error());
    d.coder.getFrequency(2);
    d.coder.decodeUpdate(0, 1, 2);
}

TEST(RangeCoder, EmptySectionIsFourBytes) {
    Bytes out;
    writer::RangeEncoder enc(out);
    enc.flushEncoding();
    EXPECT_EQ(out.size(), 4u);
}

// Whatever was coded, the decoder ends on the first byte after the section.
TEST(RangeCoder, SectionsAreSelfDelimiting) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        Bytes out;
        writer::RangeEncoder enc(out);
        std::vector<std::pair<uint32_t, uint32_t>> coded;  // (total, value)
        const int symbols = static_cast<int>(next() % 40);
        for (int i = 0; i < symbols; ++i) {
            // Skewed totals and values push the coder into its rare paths.
            const uint32_t total = (next() % 4 == 0) ? 16384 : 1 + next() % 16384;
            const uint32_t pick = next() % 3;
            const uint32_t value = pick == 0 ? 0 : pick == 1 ? total - 1 : next() % total;
            writer::encodeUniform(enc, total, value);
            coded.emplace_back(total, value);
        }
        enc.flushEncoding();
        const size_t end = out.size();
        out.push_back(0xEE);  // the bytes that follow the section

        Decoding d(out);
        for (auto [total, value] : coded) ASSERT_EQ(decodeUniform(d.coder, total), value);
        ASSERT_EQ(d.stream.position(0), end) << "round " << round;
        ASSERT_EQ(d.stream.nextByte(), 0xEE);
        ASSERT_FALSE(d.coder.error());
    }
}

TEST(RangeCoder, EncoderWritesToAStream) {
    Bytes viaVector;
    writer::RangeEncoder a(viaVector);
    writer::encodeWord32(a, 0xDEADBEEF);
    a.flushEncoding();

    Bytes room(64);
    MemoryStream sink(StreamMode::write);
    sink.attach(room.data(), room.size(), false);
    writer::RangeEncoder b(sink);
    writer::encodeWord32(b, 0xDEADBEEF);
    b.flushEncoding();
    ASSERT_EQ(sink.position(0), viaVector.size());
    EXPECT_TRUE(std::equal(viaVector.begin(), viaVector.end(), room.begin()));
}

// The reciprocal that replaces the division by the total, for every total:
// at the ends of the range, at multiples and one below them spread over the
// whole range, and at random registers.
TEST(RangeDecoder, DivisionByTheTotalIsExact) {
    std::mt19937 rng(31);
    for (uint32_t d = 1; d <= RangeDecoder::kMaxTotalFrequency; ++d) {
        for (const uint32_t x : {0u, 1u, d - 1, d, 0x4000u, 0xFFFFFFFEu, 0xFFFFFFFFu})
            ASSERT_EQ(range_detail::divideByTotal(x, d), x / d) << x << " / " << d;
        for (uint32_t k = 0; k < 64; ++k) {
            const uint64_t q = (uint64_t{0xFFFFFFFF} / d) >> (k % 32);
            const auto x = static_cast<uint32_t>(q * d - (k & 1));
            ASSERT_EQ(range_detail::divideByTotal(x, d), x / d) << x << " / " << d;
            const uint32_t r = rng();
            ASSERT_EQ(range_detail::divideByTotal(r, d), r / d) << r << " / " << d;
        }
    }
}

}  // namespace
}  // namespace unqbz
