#include "transforms/audio_residuals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/construction_error.h"
#include "stream/stream.h"
#include "support/audio_streams.h"

namespace unqbz {
namespace {

using Streams = test::ResidualStreams;

// The decoding side over finished streams.
struct Reading {
    explicit Reading(const Streams& s) : rangeBytes(s.range), rawBytes(s.rawBytes) {
        stream.attach(rangeBytes.data(), rangeBytes.size());
        coder.startDecoding(stream);
        raw.attach(rawBytes.data(), rawBytes.size(), false);
    }

    std::vector<uint8_t> rangeBytes;
    std::vector<uint8_t> rawBytes;
    MemoryStream stream;
    RangeDecoder coder;
    DirectionalBitReader raw;
};

TEST(PlainAudioModel, WidthClassZeroStillReadsOneBit) {
    // (sign, bit) -> 0, 1, -1, -2; then a 16-bit X residual of class 15 with
    // fifteen raw mantissa bits.
    Streams s;
    PlainResidualModels models(nullptr);
    models.setUp(16);
    for (auto [sign, bit] : {std::pair{1u, 0u}, {1u, 1u}, {0u, 0u}, {0u, 1u}}) {
        s.raw(sign, 1);
        s.symbol(models.narrow, 0);
        s.raw(bit, 1);
    }
    s.raw(1, 1);                        // X: non-negative
    s.symbol(models.wide, 15);
    s.raw(0x5555, 15);
    s.raw(0, 1);                        // Y: negative, class 3, mantissa 5
    s.symbol(models.narrow, 3);
    s.raw(5, 3);
    s.finish();

    Reading r(s);
    PlainAudioModel plain(r.coder, r.raw);
    plain.setUp(16);
    std::vector<int32_t> mono(4);
    ASSERT_TRUE(plain.decodeMono(mono));
    EXPECT_EQ(mono, (std::vector<int32_t>{0, 1, -1, -2}));
    std::vector<int32_t> pair(2);
    ASSERT_TRUE(plain.decodeStereo(pair));
    EXPECT_EQ(pair[0], 0x8000 | 0x5555);
    EXPECT_EQ(pair[1], -(8 | 5) - 1);
    EXPECT_EQ(r.raw.bytesConsumed(), (s.rawBits + 7) / 8);
    EXPECT_FALSE(r.coder.error());
}

TEST(BucketCode, SubModelBitsThenRawBits) {
    Streams s;
    BucketCode enc(nullptr, 15, 2);
    enc.prepare(15);
    EXPECT_EQ(enc.subModel(0).count(), 2u);
    EXPECT_EQ(enc.subModel(1).count(), 2u);
    EXPECT_EQ(enc.subModel(5).count(), 4u);
    // Bucket 5 with modelBits 2: bits 4-3 from sub-model 5, bits 2-0 raw.
    s.symbol(enc.bucketModel(), 5);
    s.symbol(enc.subModel(5), 2);
    s.raw(6, 3);
    // Bucket 0: 0 or 1 from sub-model 0, no raw bits.
    s.symbol(enc.bucketModel(), 0);
    s.symbol(enc.subModel(0), 1);
    // Bucket 2 (not above modelBits): both low bits from sub-model 2.
    s.symbol(enc.bucketModel(), 2);
    s.symbol(enc.subModel(2), 3);
    s.finish();
    EXPECT_EQ(s.rawBits, 3u);

    Reading r(s);
    BucketCode dec(&r.coder, 15, 2);
    dec.prepare(15);
    EXPECT_EQ(dec.decode(r.raw), 32u | (2u << 3) | 6u);
    EXPECT_EQ(dec.decode(r.raw), 1u);
    EXPECT_EQ(dec.decode(r.raw), 7u);
    EXPECT_EQ(r.raw.bytesConsumed(), 1u);
    EXPECT_FALSE(r.coder.error());
    EXPECT_THROW(BucketCode(nullptr, 17, 2), ConstructionError);
    EXPECT_THROW(BucketCode(nullptr, 16, 0), ConstructionError);
}

TEST(SignFlag, ConfidenceRisesPastThresholdAfterEightEqualSigns) {
    std::vector<uint8_t> zeros(4, 0);
    DirectionalBitReader raw;
    raw.attach(zeros.data(), zeros.size(), false);
    SignFlag flag(nullptr);
    flag.prepare(3);
    EXPECT_EQ(flag.model().frequency(0), 33u);
    EXPECT_EQ(flag.model().frequency(1), 25u);
    EXPECT_EQ(flag.model().frequency(2), 1u);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(flag.usesModel());
        EXPECT_EQ(flag.read(raw), SignFlag::kNegative);
        seen.push_back(flag.confidence());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{5, 12, 20, 30, 43, 59, 79, 104}));
    EXPECT_TRUE(flag.usesModel());
    EXPECT_EQ(raw.bytesConsumed(), 1u);

    // Alternating signs never leave raw-bit mode.
    std::vector<uint8_t> alternating(16, 0xAA);
    raw.attach(alternating.data(), alternating.size(), false);
    flag.prepare(2);
    for (int i = 0; i < 128; ++i) {
        ASSERT_FALSE(flag.usesModel());
        ASSERT_EQ(flag.read(raw), static_cast<uint32_t>((i + 1) % 2));
    }
}

TEST(SignFlag, ConfidenceIsThirtyTwoBitsAndWraps) {
    SignFlag flag(nullptr);
    flag.prepare(3);
    uint64_t wide = 0;
    uint32_t wraps = 0;
    for (int i = 0; i < 300; ++i) {
        const uint32_t before = flag.confidence();
        flag.note(1);
        // The first 1 differs from previous (0): 0 - (0 >> 2).
        if (i != 0) wide = (wide + ((wide + 23) >> 2)) & 0xFFFFFFFF;
        ASSERT_EQ(flag.confidence(), wide) << i;
        if (flag.confidence() < before) ++wraps;
    }
    EXPECT_GT(wraps, 10u);
    flag.prepare(3);
    for (int i = 0; i <= 86; ++i) flag.note(1);
    EXPECT_EQ(flag.confidence(), 231335587u);  // 86 rises: just past the first wrap
    // A differing sign takes a quarter off, without wrapping.
    const uint32_t before = flag.confidence();
    flag.note(0);
    EXPECT_EQ(flag.confidence(), before - (before >> 2));
}

TEST(BucketAudioModel, RunsOfFifteenAndThirty) {
    // x = 5: 15 zeros in mono, 30 zero values (15 pairs) in pairs; one
    // continuation (63, six raw bits r, then x') gives 10 + 63 + r + (x' << 6).
    struct Case {
        bool stereo;
        std::vector<uint32_t> pieces;  // run-model values; raw six bits follow each 63
        uint32_t rawExtra;
        size_t zeros;  // zero values written
    };
    const std::vector<Case> cases = {
        {false, {5}, 0, 15},
        {true, {5}, 0, 30},
        {false, {63, 2}, 7, 10 + 63 + 7 + (2 << 6)},
        {true, {63, 0}, 63, 2 * (10 + 63 + 63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeros);
        Streams s;
        BucketResidualModels enc(nullptr, 2);
        enc.setUp(16);
        // Eight -1 residuals (pairs of them) make the flag confident.
        for (int i = 0; i < 8; ++i) {
            s.raw(0, 1);
            enc.sign.note(0);
            BucketCode& first = c.stereo ? enc.wide : enc.narrow;
            s.symbol(first.bucketModel(), 0);
            s.symbol(first.subModel(0), 0);
            if (c.stereo) {
                s.raw(0, 1);
                enc.secondSign.note(0);
                s.symbol(enc.narrow.bucketModel(), 0);
                s.symbol(enc.narrow.subModel(0), 0);
            }
        }
        ASSERT_TRUE(enc.sign.usesModel());
        s.symbol(enc.sign.model(), SignFlag::kRun);
        for (uint32_t x : c.pieces) {
            writer::encodeModelWidthValue(s.coder, enc.run, x);
            if (x == 63) s.raw(c.rawExtra, 6);
        }
        s.finish();

        Reading r(s);
        BucketAudioModel model(r.coder, r.raw, 2);
        model.setUp(16);
        const size_t head = c.stereo ? 16 : 8;
        std::vector<int32_t> values(head + c.zeros, 99);
        ASSERT_TRUE(c.stereo ? model.decodeStereo(values) : model.decodeMono(values));
        for (size_t i = 0; i < head; ++i) EXPECT_EQ(values[i], -1) << i;
        for (size_t i = head; i < values.size(); ++i) ASSERT_EQ(values[i], 0) << i;
        EXPECT_FALSE(r.coder.error());

        // The same run in a chunk one value (or pair) too short fails.
        Reading again(s);
        BucketAudioModel shortModel(again.coder, again.raw, 2);
        shortModel.setUp(16);
        std::vector<int32_t> tooShort(values.size() - (c.stereo ? 2 : 1));
        EXPECT_FALSE(c.stereo ? shortModel.decodeStereo(tooShort) : shortModel.decodeMono(tooShort));
    }
}

}  // namespace
}  // namespace unqbz
