/*
 * Drives an adaptive frequency model through its limits, resizing, rescaling and decoding, and
 * checks tables and totals against numbers worked out by hand. Where real symbols are decoded, the
 * writer's range encoder first makes the bytes and a decoder then reads them through the model;
 * the two sides agree only while their tables change alike after each symbol. The closing test
 * runs a plain linear version on a second decoder over the same random bytes and compares symbol,
 * table and coder registers after every step.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entropy/frequency_model.h"
#include "entropy/integer_codes.h"
#include "platform/construction_error.h"
#include "platform/wide_vectors.h"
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
    // Each symbol counts at least 1, so 16385 symbols could never fit a total of 16384; the call
    // returns 2 and the table stays as it was.
    EXPECT_EQ(withCoder.resize(16385), 2);
    EXPECT_EQ(withCoder.count(), 5u);

    FrequencyModel bare;
    EXPECT_EQ(bare.totalLimit(), 0xFFFFFFFFu);
    // An increment of 0 is taken as 1. Without a coder the limit of 20000 stands, until attaching
    // one lowers it to 16384.
    bare.configure(0, 20000, 20000);
    EXPECT_EQ(bare.increment(), 1u);
    EXPECT_EQ(bare.totalLimit(), 20000u);
    bare.attachCoder(&coder);
    EXPECT_EQ(bare.totalLimit(), 16384u);
    EXPECT_EQ(bare.freqLimit(), 20000u);  // left alone

    // The tag applies the coder's total limit without a decoder, and configure keeps to it: 99999
    // becomes 16384.
    FrequencyModel encoderSide(FrequencyModel::CoderLimits{}, 3);
    EXPECT_EQ(encoderSide.totalLimit(), 16384u);
    encoderSide.configure(7, 99999, 99999);
    EXPECT_EQ(encoderSide.totalLimit(), 16384u);
    EXPECT_EQ(encoderSide.increment(), 7u);

    // The size refused by resize with a return code is refused by the constructor with an
    // exception.
    EXPECT_THROW(FrequencyModel(&coder, 20000), ConstructionError);
}

TEST(FrequencyModel, ResizeWithinCapacityKeepsFrequencies) {
    FrequencyModel m(nullptr, 6);
    m.setFrequency(4, 10);
    m.setFrequency(5, 0);  // 0 counts as 1
    EXPECT_EQ(m.total(), 4u + 10 + 1);
    // Shrinking only narrows what the total covers. The entries beyond stay stored, so growing
    // back to 6 finds the 10 again: 4 + 10 + 1 = 15.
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
    // 1 + 4 - 2 = 3, and with the seven other symbols at 1 the total is 10.
    m.lowerFrequency(2, 2);
    EXPECT_EQ(m.frequency(2), 3u);
    EXPECT_EQ(m.total(), 10u);
}

TEST(FrequencyModel, FirstSymbolIsCodedAgainstAFlatTotal) {
    for (uint32_t s : {0u, 3u, 6u}) {
        Bytes out;
        writer::RangeEncoder enc(out);
        // A fresh table holds seven ones, so its first symbol has the same interval as a uniform
        // choice among 7. Decoding then adds the increment of 1, giving frequency 2 and total 8.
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
    // Symbol 0 climbs from 1 to 16384. A commit checks the frequency limit alone, so the total may
    // stand at 16385 until the next decode.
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
    // 11 is over the limit of 10 and is halved rounding up to 6; the two other symbols stay at 1,
    // so the total is 8.
    m.commit(0);
    EXPECT_EQ(m.frequency(0), 6u);
    EXPECT_EQ(m.total(), 8u);
}

TEST(FrequencyModel, RescaleMakesAsManyPassesAsNeeded) {
    FrequencyModel m(nullptr, 2);
    m.configure(1, 0xFFFFFFFF, 100);
    m.setFrequency(0, 1000);
    // After three passes the total is 125 + 1, still over 100; the fourth brings it to 63 + 1.
    m.rescale();  // 500, 250, 125, 63
    EXPECT_EQ(m.frequency(0), 63u);
    EXPECT_EQ(m.total(), 64u);
    m.rescale();  // always one pass
    EXPECT_EQ(m.frequency(0), 32u);
}

TEST(FrequencyModel, RescaleStopsWhenNothingChanges) {
    FrequencyModel m(FrequencyModel::CoderLimits{}, 40);
    // Forty symbols of at least 1 can never total 2, so rescaling has to end once a pass changes
    // nothing, here with every frequency at 1.
    m.configure(1, 16384, 2);
    m.setFrequency(7, 300);
    m.rescale();
    EXPECT_EQ(m.total(), 40u);
    EXPECT_EQ(m.frequency(7), 1u);

    // Decoding still works against the total above the limit.
    Bytes out;
    writer::RangeEncoder enc(out);
    FrequencyModel twin(FrequencyModel::CoderLimits{}, 40);
    // The encoding model needs the same settings as the decoding one, or the two would rescale
    // differently and the symbols drift apart.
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
    // With no symbol to return, the result is 0 and only the coder's error flag tells it from a
    // real symbol 0.
    EXPECT_EQ(m.decodeSymbol(), 0u);
    EXPECT_TRUE(d.coder.error());
}

// The model's table as the definition walks it, driven beside the real model
// on a second coder over the same bytes.
struct ReferenceModel {
    std::vector<uint32_t> freq;
    uint32_t increment = 1, freqLimit = 16384, totalLimit = 16384;

    // Summed afresh at each call, so it can't drift from the table as a running total could.
    uint32_t total() const {
        uint32_t t = 0;
        for (uint32_t f : freq) t += f;
        return t;
    }
    void rescale() {
        bool changed;
        do {
            changed = false;
            for (uint32_t& f : freq) {
                // Halving rounds up, so 5 becomes 3 and 1 stays 1; no frequency reaches 0.
                const uint32_t h = f - (f >> 1);
                changed |= h != f;
                f = h;
            }
        } while (total() > totalLimit && changed);
    }
    uint32_t decode(RangeDecoder& coder) {
        // The total is checked before a symbol and the single frequency after it. Swapping the two
        // would change when tables are halved, and so the symbols that follow.
        if (total() > totalLimit) rescale();
        uint32_t v = coder.getFrequency(total());
        uint32_t i = 0, cum = 0;
        while (v >= freq[i]) {
            v -= freq[i];
            cum += freq[i];
            // A value at or past the total falls to the last symbol. With frequencies 2 and 1 and
            // a value of 3, the walk runs off the end, steps back to symbol 1 and takes its 1 off
            // again, leaving a start of 2.
            if (++i == freq.size()) {
                --i;
                cum -= freq[i];
                break;
            }
        }
        // The coder must be given the frequencies the symbol was found with, so the increment
        // comes afterwards.
        coder.decodeUpdate(cum, freq[i], total());
        freq[i] += increment;
        if (freq[i] > freqLimit) rescale();
        return i;
    }
};

// Random tables, limits and changes between symbols: every decoded symbol,
// frequency and coder register matches the walk of the definition, for
// alphabets on both sides of the 16-lane blocks, totals past the coder's
// limit and increments too large for 16-bit sums; by quotient and, where the
// processor has it, by products.
TEST(FrequencyModel, FastSearchMatchesTheWalk) {
    using Search = FrequencyModel::Search;
    std::vector<Search> searches = {Search::quotient};
    if (platform::haveWideVectors()) searches.push_back(Search::products);
    for (const Search search : searches) {
        SCOPED_TRACE(search == Search::products ? "products" : "quotient");
        // Seeded anew for each search, so both face the same rounds.
        std::mt19937 rng(11);
        for (int round = 0; round < 400; ++round) {
            SCOPED_TRACE(round);
            Bytes bytes(600);
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
            Decoding d(bytes), r(bytes);
            const uint32_t sizes[] = {1, 2, 7, 15, 16, 17, 28, 31, 32, 33, 100, 300};
            const uint32_t count = sizes[rng() % std::size(sizes)];
            FrequencyModel model(&d.coder, count);
            ReferenceModel ref;
            ref.freq.assign(count, 1);
            const uint32_t increments[] = {1, 2, 10, 16383, 16384, 30000};
            // The large increments are drawn only in every fifth round; the others use 1, 2 or 10.
            ref.increment = increments[rng() % (round % 5 == 0 ? 6 : 3)];
            ref.freqLimit = 1 + rng() % 4000;
            // Reaches 16384 at most, so the model has nothing to clamp and both sides use the same
            // limit. Every seventh round draws 1 to 16, which larger alphabets exceed even with
            // all frequencies at 1.
            ref.totalLimit = round % 7 == 0 ? 1 + rng() % 16 : 200 + rng() % 16185;
            model.configure(ref.increment, ref.freqLimit, ref.totalLimit);
            for (int step = 0; step < 300; ++step) {
                if (rng() % 20 == 0) {  // a change to the table between symbols
                    const uint32_t j = rng() % count;
                    const uint32_t amount = rng() % (round % 3 == 0 ? 20000 : 50);
                    switch (rng() % 3) {
                        case 0: model.setFrequency(j, amount); ref.freq[j] = amount == 0 ? 1 : amount; break;
                        case 1: model.raiseFrequency(j, amount); ref.freq[j] += amount; break;
                        default:
                            model.lowerFrequency(j, amount);
                            // Taking off at most the frequency less 1 leaves at least 1 and avoids
                            // unsigned wraparound: 5 lowered by 9 loses 4.
                            ref.freq[j] -= std::min(amount, ref.freq[j] - 1);
                    }
                }
                const uint32_t got =
                    search == Search::products ? model.decodeSymbol<Search::products>() : model.decodeSymbol();
                ASSERT_EQ(got, ref.decode(r.coder)) << "step " << step;
                ASSERT_EQ(model.total(), ref.total());
                for (uint32_t j = 0; j < count; ++j) ASSERT_EQ(model.frequency(j), ref.freq[j]);
                // A wrong interval can still yield the right symbol at this step, so the registers
                // are compared as well.
                ASSERT_EQ(d.coder.low(), r.coder.low());
                ASSERT_EQ(d.coder.range(), r.coder.range());
                ASSERT_EQ(d.coder.code(), r.coder.code());
                ASSERT_EQ(d.coder.error(), r.coder.error());
            }
        }
    }
}

}  // namespace
}  // namespace unqbz
