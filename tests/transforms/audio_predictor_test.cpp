/*
 * Tests audio prediction at two levels. The adaptive filter is compared step by step with a slow
 * reference kept in this file, so a faster history layout must still give the same sums. The
 * predictor is tested by turning values into residuals with one instance and rebuilding them with
 * another. Both sides learn from the data they process, so they agree only if they start from the
 * same setup and see the values in the same order.
 */
#include "transforms/audio_predictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace unqbz {
namespace {

// The filter as written down: a history shifted by one place per step, each
// group's products summed in 64 bits and cut to 32, then shifted.
struct ReferenceFilter {
    // The order has to be a multiple of eight and at least 8: predict sums whole groups of eight,
    // and its shift loop starts at h.size() - 1, which would underflow for an empty history.
    explicit ReferenceFilter(uint32_t order) : c(order, 0), h(order, 0) {}

    int32_t predict(int32_t x) {
        // Moves from the oldest place downwards so that no entry is overwritten before it is
        // copied. Place 0 holds the latest value itself, place 1 the newest difference, and the
        // places above it older differences. h[1] must be set before h[0], because it needs the
        // previous value.
        for (size_t j = h.size() - 1; j >= 2; --j) h[j] = h[j - 1];
        h[1] = static_cast<int32_t>(static_cast<int64_t>(x) - h[0]);
        h[0] = x;
        int64_t total = 0;
        for (size_t g = 0; g < h.size() / 8; ++g) {
            int64_t sum = 0;
            for (size_t j = 8 * g; j < 8 * g + 8; ++j) sum += static_cast<int64_t>(c[j]) * h[j];
            const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
            // Groups 0 to 3 are shifted right by their own number and later groups by 4, so
            // coefficients 8 to 15 count half and those from 32 on a sixteenth. The shift follows
            // the cut to 32 bits, so a wrapped sum keeps its wrapped sign.
            const int shift = g == 0 ? 0 : g < 4 ? static_cast<int>(g) : 4;
            total += wrapped >> shift;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total)));
    }
    // Moves each coefficient by at most one, towards the sign of its history entry when e is
    // positive and away from it when e is negative. An e of zero or a zero entry changes nothing.
    // It uses the history as predict left it, so predict has to run first.
    void adapt(int32_t e) {
        for (size_t j = 0; j < c.size(); ++j) {
            const int s = (h[j] > 0) - (h[j] < 0);
            if (e > 0) c[j] += s;
            if (e < 0) c[j] -= s;
        }
    }

    std::vector<int32_t> c;
    std::vector<int32_t> h;
};

TEST(PredictionFilter, OrdersRoundUpToEightsUpTo96) {
    // A request of 0 still gives 8, 9 goes up to 16, and 200 is held at 96.
    for (auto [requested, order] : {std::pair{0u, 8u}, {6u, 8u}, {8u, 8u}, {9u, 16u}, {32u, 32u}, {90u, 96u}, {200u, 96u}})
        EXPECT_EQ(PredictionFilter::orderFor(requested), order) << requested;
    EXPECT_EQ(audioOrdersFor(0).main, 8u);
    EXPECT_EQ(audioOrdersFor(0).cross, 8u);
    EXPECT_EQ(audioOrdersFor(1).main, 48u);
    EXPECT_EQ(audioOrdersFor(1).cross, 32u);
    EXPECT_EQ(audioOrdersFor(2).main, 96u);
    EXPECT_EQ(audioOrdersFor(2).cross, 64u);
}

// Long enough for the window to slide several times; inputs from small
// audio-like values to full 32-bit ones, whose products and sums wrap.
TEST(PredictionFilter, MatchesTheShiftedHistoryFormAcrossWindowSlides) {
    std::mt19937 rng(5);
    for (uint32_t order : {8u, 16u, 32u, 48u, 64u, 96u}) {
        for (int32_t scale : {100, 40000, 0}) {
            SCOPED_TRACE(std::to_string(order) + " scale " + std::to_string(scale));
            PredictionFilter twoCalls(order), fused(order);
            ReferenceFilter reference(order);
            int32_t value = 0;
            for (int step = 0; step < 3000; ++step) {
                // Scale 0 selects full-range values. Otherwise half the old value plus noise in
                // [-scale, scale) keeps the signal within about twice the scale, here 200 or
                // 80000.
                value = scale == 0 ? static_cast<int32_t>(rng()) : value / 2 + static_cast<int32_t>(rng() % (2 * scale)) - scale;
                const int32_t e = static_cast<int32_t>(rng() % 5) - 2;
                // The prediction is taken before the coefficients move, so the fused call must
                // return the result of the old coefficients and only then adapt.
                const int32_t expected = reference.predict(value);
                reference.adapt(e);
                ASSERT_EQ(twoCalls.predict(value), expected) << step;
                twoCalls.adapt(e);
                ASSERT_EQ(fused.predictAndAdapt(value, e), expected) << step;
            }
            for (uint32_t j = 0; j < order; ++j) {
                EXPECT_EQ(twoCalls.coefficient(j), reference.c[j]);
                EXPECT_EQ(fused.coefficient(j), reference.c[j]);
                EXPECT_EQ(fused.tap(j), reference.h[j]);
            }
        }
    }
}

TEST(AudioPredictor, FirstValueEqualsItsResidual) {
    for (uint32_t level : {0u, 1u, 2u}) {
        AudioPredictor p(audioOrdersFor(level));
        // After each setup the first prediction has to be zero, whatever the previous call taught
        // the filters. Without that reset the later cases would not return their residuals.
        p.setUp(16);
        std::vector<int32_t> mono = {1234};
        p.reconstructMono(mono);
        EXPECT_EQ(mono[0], 1234);
        p.setUp(8);
        mono = {-100};
        p.reconstructMono(mono);
        EXPECT_EQ(mono[0], -100);
        // Within the wrap: 8-bit mono values lie in [-128, 128).
        p.setUp(8);
        mono = {130};
        p.reconstructMono(mono);
        EXPECT_EQ(mono[0], -126);
        p.setUp(16);
        std::vector<int32_t> pair = {-40000, 20000};
        p.reconstructStereo(pair);
        EXPECT_EQ(pair, (std::vector<int32_t>{-40000, 20000}));
    }
}

TEST(AudioPredictor, StereoPairLeavesTheChunkAsSumAndDifference) {
    std::vector<int32_t> pair = {4, 10};
    // X is the difference 12 - 8 = 4 and Y the halved sum (12 + 8) / 2 = 10. Going back, 10 - (4
    // >> 1) gives 8, and adding X gives 12.
    undoSumDifference(pair);
    EXPECT_EQ(pair, (std::vector<int32_t>{12, 8}));
    int32_t x, y;
    toSumDifference(12, 8, x, y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 10);
    // Arithmetic shift of a negative X.
    pair = {-3, 0};
    // -3 >> 1 is -2, so the second value is 0 + 2 = 2 and the first 2 - 3 = -1. Division rounding
    // towards zero would give 1 and -2 instead.
    undoSumDifference(pair);
    EXPECT_EQ(pair, (std::vector<int32_t>{-1, 2}));
}

// Residuals from the encoder direction rebuild the values, in chunks.
TEST(AudioPredictor, ResidualsRebuildTheValues) {
    std::mt19937 rng(11);
    for (uint32_t level : {0u, 1u, 2u}) {
        for (uint32_t bits : {8u, 16u}) {
            SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(bits));
            const int32_t range = 1 << (bits - 1);
            std::vector<int32_t> values(5000);
            for (size_t i = 0; i < values.size(); ++i) {
                // A tone with noise for the pair's first value, an edge-heavy
                // square wave for the second; X spans twice the range.
                const bool first = i % 2 == 0;
                const int32_t v = first ? static_cast<int32_t>(rng() % (4 * range)) - 2 * range
                                        : ((i / 64) % 2 == 0 ? range - 1 : -range);
                values[i] = v;
            }
            AudioPredictor encoder(audioOrdersFor(level)), decoder(audioOrdersFor(level));
            encoder.setUp(bits);
            decoder.setUp(bits);
            std::vector<int32_t> residuals(values.size());
            for (size_t i = 0; i < values.size(); i += 2)
                encoder.stereoResiduals(values[i], values[i + 1], residuals[i], residuals[i + 1]);
            // Chunks of 2048, 2048 and 904 values are all even, so no pair is split. The decoder
            // must carry its state from one chunk to the next, as the encoder ran without a break.
            // Values replace the residuals in place.
            for (size_t i = 0; i < residuals.size(); i += 2048) {
                std::span<int32_t> chunk(residuals.data() + i, std::min<size_t>(2048, residuals.size() - i));
                decoder.reconstructStereo(chunk);
            }
            EXPECT_EQ(residuals, values);

            std::vector<int32_t> mono(3001);
            for (int32_t& v : mono) v = static_cast<int32_t>(rng() % (2 * range)) - range;
            // Both sides start afresh, since what they learned from the stereo data must not reach
            // the mono pass.
            encoder.setUp(bits);
            decoder.setUp(bits);
            std::vector<int32_t> monoResiduals;
            for (int32_t v : mono) monoResiduals.push_back(encoder.monoResidual(v));
            for (int32_t e : monoResiduals) ASSERT_TRUE(e >= -range && e < range);
            decoder.reconstructMono(monoResiduals);
            EXPECT_EQ(monoResiduals, mono);
        }
    }
}

}  // namespace
}  // namespace unqbz
