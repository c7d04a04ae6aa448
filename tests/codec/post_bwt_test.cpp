#include "codec/post_bwt.h"

#include <divsufsort.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/bit_reader.h"
#include "entropy/range_decoder.h"
#include "platform/wide_vectors.h"
#include "stream/stream.h"
#include "support/paths.h"
#include "writer/codec/post_bwt_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A payload written interval by interval with the carry-less range coder's
// own encoding rules, so the expected code does not come from the encoder
// under test.
class ManualPayload {
public:
    void interval(uint32_t cum, uint32_t freq, uint32_t total) {
        range_ /= total;
        low_ += cum * range_;
        range_ *= freq;
        for (;;) {
            if ((low_ ^ (low_ + range_)) < 0x1000000) {
            } else if (range_ < 0x4000) {
                range_ = (0 - low_) & 0x3FFF;
            } else {
                break;
            }
            code_.push_back(static_cast<uint8_t>(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    void uniform(uint32_t n, uint32_t v) { interval(v, 1, n); }
    void rawBits(uint32_t value, uint32_t width) {
        for (uint32_t i = width; i-- > 0;) bits_.push_back((value >> i) & 1);
    }
    Bytes bytes() const {
        Bytes out = code_;
        uint32_t l = low_;
        for (int i = 0; i < 4; ++i, l <<= 8) out.push_back(static_cast<uint8_t>(l >> 24));
        Bytes packed((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) packed[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        out.insert(out.end(), packed.rbegin(), packed.rend());
        return out;
    }

private:
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    Bytes code_;
    std::vector<uint32_t> bits_;
};

// Decodes payload as the block framing does: range decoder over the front,
// raw bits backwards from the last byte.
uint32_t decodeInto(PostBwtDecoder& decoder, const Bytes& payload, uint32_t n, uint8_t* out,
                    post_bwt::LoopForm form = post_bwt::chosenLoopForm()) {
    MemoryStream stream;
    stream.attach(payload.data(), payload.size());
    RangeDecoder coder;
    coder.startDecoding(stream);
    DirectionalBitReader bits;
    bits.attach(payload.data(), payload.size(), true);
    return decoder.decodeSymbols(out, n, coder, bits, form);
}

// The other form of the loop than the chosen one, where this processor can
// run both.
std::optional<post_bwt::LoopForm> otherLoopForm() {
    if (post_bwt::chosenLoopForm() == post_bwt::LoopForm::wide) return post_bwt::LoopForm::baseline;
    return std::nullopt;
}

// Decodes in the chosen form and checks that the other form returns and
// writes the same, whatever the payload.
uint32_t decodePayload(PostBwtDecoder& decoder, const Bytes& payload, uint32_t n, Bytes& out) {
    out.assign(n, 0xEE);
    const uint32_t r = decodeInto(decoder, payload, n, out.data());
    if (const auto other = otherLoopForm()) {
        Bytes again(n, 0xEE);
        EXPECT_EQ(decodeInto(decoder, payload, n, again.data(), *other), r);
        EXPECT_TRUE(again == out) << "the loop's forms wrote different bytes";
    }
    return r;
}

// Inventory of a block of n bytes holding 'a' at 0, then 'b' at 1 (the gap
// itself is left to the caller).
ManualPayload startAB(uint32_t n) {
    ManualPayload m;
    m.uniform(n, 1);
    m.uniform(256, 'a');
    m.uniform(255, 'b' - 1);
    return m;
}

Bytes roundTrip(PostBwtDecoder& decoder, const Bytes& data) {
    const Bytes payload = writer::encodePostBwt(data);
    Bytes out;
    EXPECT_EQ(decodePayload(decoder, payload, static_cast<uint32_t>(data.size()), out), data.size());
    return out;
}

struct WorkedExample {
    const char* name;
    std::string data;
    ManualPayload payload;
};

// Derived by hand from the model tables: inventory, gap, refits (with their
// rescales and escape raises), distances, prediction updates, escapes.
std::vector<WorkedExample> workedExamples() {
    std::vector<WorkedExample> cases;
    {
        WorkedExample c{"single byte", "Z", {}};
        c.payload.uniform(256, 'Z');
        cases.push_back(c);
    }
    {
        // R = 6; gap 3 is class 2 with one raw bit; refit x = 3 gives R = 3,
        // model 0 becomes 83, 26, 4, 3 and 'a' escapes on class 3.
        WorkedExample c{"two runs", "aaaabbbb", startAB(8)};
        c.payload.interval(2, 1, 5);
        c.payload.rawBits(1, 1);
        c.payload.interval(113, 3, 116);
        cases.push_back(c);
    }
    {
        // R = 5; refit x = 5 (R = 4), 'a' distance 2 (class 2 in model 0, mantissa
        // model 0 symbol 0; prediction becomes 1), refit x = 2 (R = 2, +512),
        // 'b' distance 0, refit x = 1 (R = 1, +1024), 'a' now predicted 1 picks
        // model 1 and escapes.
        WorkedExample c{"interleaved", "abbbabb", startAB(7)};
        c.payload.interval(0, 1, 5);
        c.payload.interval(109, 4, 117);
        c.payload.interval(0, 255, 430);
        c.payload.interval(0, 42, 574);
        c.payload.interval(27, 1035, 1062);
        cases.push_back(c);
    }
    {
        // R = 7 (refit x = 21 keeps it); 'a' distance 19 is class 6: model 0,
        // mantissa model 4 symbol 0 and one raw bit; the prediction becomes 16,
        // so the later escape of 'a' goes through model 3.
        WorkedExample c{"class six", "a" + std::string(20, 'b') + "ab", startAB(23)};
        c.payload.interval(0, 1, 7);
        c.payload.interval(242, 1, 244);
        c.payload.interval(0, 242, 1292);
        c.payload.rawBits(1, 1);
        c.payload.interval(0, 83, 1133);
        c.payload.interval(82, 1066, 1148);
        cases.push_back(c);
    }
    {
        // n >= 256 with one value: a raw 1 bit, then the count as uniform(255).
        WorkedExample c{"long run", std::string(300, '\x07'), {}};
        c.payload.rawBits(1, 1);
        c.payload.uniform(255, 0);
        c.payload.uniform(256, 7);
        cases.push_back(c);
    }
    return cases;
}

TEST(PostBwtDecoder, WorkedExamplesDecodeAndEncodeAlike) {
    PostBwtDecoder decoder;
    for (const WorkedExample& c : workedExamples()) {
        SCOPED_TRACE(c.name);
        const Bytes payload = c.payload.bytes();
        const Bytes expected = bytesOf(c.data);
        Bytes out;
        ASSERT_EQ(decodePayload(decoder, payload, static_cast<uint32_t>(expected.size()), out), expected.size());
        EXPECT_EQ(out, expected);
        EXPECT_EQ(writer::encodePostBwt(expected), payload);
    }
}

TEST(PostBwtDecoder, BlockInitialisationLoadsTheTables) {
    PostBwtDecoder decoder;
    decoder.beginBlock(1u << 24, nullptr);  // R = 27: every listed class in use
    EXPECT_EQ(decoder.distanceClasses(), 27u);
    EXPECT_EQ(decoder.gapModel().count(), 27u);
    EXPECT_EQ(decoder.gapModel().total(), 27u);
    EXPECT_EQ(decoder.gapModel().increment(), 10u);
    EXPECT_EQ(decoder.gapModel().freqLimit(), 64u);
    EXPECT_EQ(decoder.gapModel().totalLimit(), 1024u);

    struct Entry {
        uint32_t model, cls, freq;
    };
    // Initial frequency = listed entry + 1; the top two classes get 1.
    const Entry entries[] = {{0, 0, 166}, {0, 8, 2},   {0, 9, 1},   {2, 5, 100}, {6, 16, 1},
                             {6, 19, 3},  {15, 25, 4}, {16, 25, 2}, {16, 26, 1}, {16, 27, 1},
                             {19, 0, 1},  {14, 24, 2}, {13, 23, 7}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(testing::Message() << "model " << e.model << " class " << e.cls);
        EXPECT_EQ(decoder.distanceModel(e.model).frequency(e.cls), e.freq);
    }
    EXPECT_EQ(decoder.distanceModel(0).count(), 28u);
    EXPECT_EQ(decoder.distanceModel(0).total(), 166u + 52 + 8 + 5 + 7 + 4 + 4 + 3 + 2 + 19);
    EXPECT_EQ(decoder.distanceModel(6).increment(), 3u);
    EXPECT_EQ(decoder.distanceModel(6).freqLimit(), 384u);
    EXPECT_EQ(decoder.distanceModel(6).totalLimit(), 4096u);
    EXPECT_EQ(decoder.distanceModel(19).freqLimit(), 96u);

    EXPECT_EQ(decoder.mantissaModel(0).count(), 2u);
    EXPECT_EQ(decoder.mantissaModel(2).count(), 4u);
    EXPECT_EQ(decoder.mantissaModel(24).count(), 8u);
    EXPECT_EQ(decoder.mantissaModel(1).frequency(1), 202u);
    EXPECT_EQ(decoder.mantissaModel(3).frequency(7), 111u);
    EXPECT_EQ(decoder.mantissaModel(17).frequency(5), 104u);
    EXPECT_EQ(decoder.mantissaModel(22).frequency(1), 1u);
    EXPECT_EQ(decoder.mantissaModel(2).total(), 245u + 208 + 182 + 155);
    EXPECT_EQ(decoder.mantissaModel(5).freqLimit(), 1024u);

    decoder.beginBlock(1000, nullptr);  // R = 12, sizes shrink within capacity
    EXPECT_EQ(decoder.distanceClasses(), 12u);
    EXPECT_EQ(decoder.distanceModel(4).count(), 13u);
    EXPECT_EQ(decoder.distanceModel(4).frequency(10), 38u);
    EXPECT_EQ(decoder.distanceModel(4).frequency(11), 1u);
    EXPECT_EQ(decoder.gapModel().count(), 12u);
}

TEST(PostBwtHelpers, ModelChoiceFollowsTheLogScaledPrediction) {
    const std::pair<int32_t, uint32_t> cases[] = {
        {0, 0},  {1, 1},  {2, 1},     {3, 1},     {4, 2},       {6, 2},       {9, 2},
        {10, 3}, {18, 4}, {4096, 11}, {5000, 12}, {1 << 20, 17}, {1 << 24, 18}, {(1 << 26) + 2, 19}};
    for (const auto& [predicted, model] : cases) EXPECT_EQ(post_bwt::modelForPrediction(predicted), model) << predicted;
}

TEST(PostBwtHelpers, PredictionUpdateBranches) {
    struct Case {
        int32_t p, e;
        uint32_t d, s, m;
        int32_t p2, e2;
    };
    const Case cases[] = {
        {100, 16, 10, 5, 4, 20, 8},   // E > 4: weighted by E >> 1
        {100, 4, 500, 10, 3, 157, 5}, // class far above the model
        {100, 4, 20, 3, 8, 60, 5},    // model more than 3 above
        {100, 4, 20, 3, 6, 72, 4},    // model 3 above
        {100, 4, 20, 4, 5, 80, 3},    // model above
        {100, 4, 20, 7, 4, 80, 3},    // class 3 or 4 above
        {100, 4, 20, 4, 4, 85, 2},    // close: slow update
        {100, 4, 20, 5, 4, 85, 2},    // error term 0 when the class is one above
    };
    for (const Case& c : cases) {
        const post_bwt::Prediction r = post_bwt::adaptPrediction({c.p, c.e}, c.d, c.s, c.m);
        EXPECT_EQ(r.distance, c.p2) << c.s << " " << c.m;
        EXPECT_EQ(r.error, c.e2) << c.s << " " << c.m;
    }
}

// The prediction update written out as defined, with 64-bit signed arithmetic.
post_bwt::Prediction definedUpdate(post_bwt::Prediction old, int64_t d, int64_t s, int64_t m) {
    int64_t p = old.distance;
    const int64_t e = old.error;
    if (e > 4)
        p = (d * (e >> 1) + p) / ((e >> 1) + 1);
    else if (s > m + 4)
        p = (d + (s - m - 1) * p) / (s - m);
    else if (m > s + 3)
        p = (d + p) >> 1;
    else if (m > s + 2)
        p = (11 * d + 21 * p) >> 5;
    else if (m > s || s > m + 2)
        p = (d + 3 * p) >> 2;
    else
        p = (6 * d + 26 * p) >> 5;
    const int64_t miss = m - s + 1;
    return {static_cast<int32_t>(p), static_cast<int32_t>((e + (miss < 0 ? -miss : miss)) >> 1)};
}

// Every class and model pair at every error, with distances and predictions
// up to the largest a block can produce, then inputs no block produces.
TEST(PostBwtHelpers, PredictionUpdateMatchesTheDefinition) {
    std::mt19937 rng(17);
    const uint32_t big[] = {0, 1, 2, 31, 32, 33, 4095, 4096, (1u << 25) + 1, (1u << 26) - 1};
    for (uint32_t s = 0; s < 32; ++s) {
        for (uint32_t m = 0; m < 32; ++m) {
            for (int32_t e = 0; e < 32; ++e) {
                for (int k = 0; k < 12; ++k) {
                    const uint32_t d = k < 10 ? big[k] : rng() % (1u << 26);
                    const auto p = static_cast<int32_t>(k < 10 ? big[9 - k] : rng() % (1u << 26));
                    const post_bwt::Prediction got = post_bwt::adaptPrediction({p, e}, d, s, m);
                    const post_bwt::Prediction want = definedUpdate({p, e}, d, s, m);
                    ASSERT_EQ(got.distance, want.distance) << p << " " << e << " " << d << " " << s << " " << m;
                    ASSERT_EQ(got.error, want.error) << p << " " << e << " " << d << " " << s << " " << m;
                }
            }
        }
    }
    const post_bwt::Prediction odd[] = {{-5, 3}, {1 << 27, 2}, {100, 40}, {100, -1}};
    for (const post_bwt::Prediction& o : odd) {
        const post_bwt::Prediction got = post_bwt::adaptPrediction(o, 1u << 27, 40, 3);
        const post_bwt::Prediction want = definedUpdate(o, 1 << 27, 40, 3);
        EXPECT_EQ(got.distance, want.distance);
        EXPECT_EQ(got.error, want.error);
    }
}

// The reciprocal quotients at multiples of every divisor and one below them
// (every one up to 4096 d, then spread over the whole range), and at random
// dividends.
TEST(PostBwtHelpers, SmallDivisionsAreExact) {
    std::mt19937 rng(19);
    for (uint32_t d = 1; d <= 32; ++d) {
        SCOPED_TRACE(d);
        for (uint32_t q = 0; q <= 0x7FFFFFFFu / d; q += 1 + q / 4096) {
            const uint32_t x = q * d;
            ASSERT_EQ(post_bwt::divideSmall(x, d), q);
            if (x != 0) {
                ASSERT_EQ(post_bwt::divideSmall(x - 1, d), q - 1);
            }
        }
        const uint32_t top = 0x7FFFFFFFu;
        ASSERT_EQ(post_bwt::divideSmall(top, d), top / d);
        for (int k = 0; k < 100000; ++k) {
            const uint32_t x = rng() & top;
            ASSERT_EQ(post_bwt::divideSmall(x, d), x / d);
        }
    }
}

// The insertion against the skip loop as defined, on sorted lists of every
// length with the sentinel, including distances that pass the end: each form
// this processor can run.
TEST(PostBwtHelpers, InsertionMatchesTheSkipLoop) {
    using Insertion = uint32_t (*)(post_bwt::PendingList&, uint32_t, uint32_t);
    std::vector<std::pair<const char*, Insertion>> forms = {{"chosen", post_bwt::insertAfterHead},
                                                            {"baseline", post_bwt::insertAfterHeadBaseline}};
    if (platform::haveWideVectors()) forms.emplace_back("wide", post_bwt::insertAfterHeadWide);
    for (const auto& [form, insertion] : forms) {
        SCOPED_TRACE(form);
        std::mt19937 rng(23);
        for (int round = 0; round < 20000; ++round) {
            const uint32_t count = 1 + rng() % 256;
            const uint32_t n = count + 1 + rng() % (round % 2 == 0 ? 600 : 1u << 25);
            // count distinct sorted positions below n, then the sentinel.
            std::vector<uint32_t> positions;
            while (positions.size() < count) {
                while (positions.size() < 2 * count) positions.push_back(rng() % n);
                std::sort(positions.begin(), positions.end());
                positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
            }
            positions.resize(count);
            post_bwt::PendingList list = post_bwt::emptyPendingList();
            std::copy(positions.begin(), positions.end(), list.begin());
            list[count] = n;
            // Dropped heads leave copies of the sentinel behind it.
            const uint32_t stale = std::min<uint32_t>(rng() % 40, 256 - count);
            for (uint32_t j = 1; j <= stale; ++j) list[count + j] = n;
            const uint32_t d = rng() % (round % 3 == 0 ? n : 64);

            // Expected: the literal skip loop, on a copy.
            std::vector<uint32_t> want(list.begin(), list.begin() + count + 1);
            uint32_t expected = post_bwt::kNoPosition;
            if (count >= 2) {
                uint32_t base = want[1];
                want[0] = base;
                uint32_t k = 1, remaining = d, q = base + remaining + 1;
                while (k + 1 <= count && q >= want[k + 1]) {
                    want[k] = want[k + 1];
                    remaining -= want[k + 1] - base - 1;
                    base = want[k + 1];
                    q = base + remaining + 1;
                    ++k;
                }
                if (k < count) {  // the sentinel was not passed
                    want[k] = q;
                    expected = q;
                }
            }
            const uint32_t got = insertion(list, count, d);
            ASSERT_EQ(got, expected) << "round " << round;
            if (got == post_bwt::kNoPosition) continue;
            for (uint32_t j = 0; j <= count; ++j) ASSERT_EQ(list[j], want[j]) << "round " << round << " entry " << j;
            for (uint32_t j = count + 1; j < list.size(); ++j)
                ASSERT_EQ(list[j], j <= count + stale ? n : post_bwt::kPendingPad);
        }
    }
}

TEST(PostBwtHelpers, RefitClassesAndThresholds) {
    const uint32_t cases[][3] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 2},  {3, 3, 3},
                                 {4, 3, 3}, {5, 4, 5}, {1000, 12, 513}, {0x1FFFFFD, 27, 0x1000001}};
    for (const auto& c : cases) {
        const post_bwt::Refit r = post_bwt::refitFor(c[0]);
        EXPECT_EQ(r.classes, c[1]) << c[0];
        EXPECT_EQ(r.threshold, c[2]) << c[0];
    }
}

TEST(PostBwtRoundTrip, ShapesThatMatter) {
    Bytes distinct(256);
    for (int i = 0; i < 256; ++i) distinct[i] = static_cast<uint8_t>(i);
    Bytes shuffled = distinct;
    std::mt19937 rng(7);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    Bytes cycles;
    for (int r = 0; r < 40; ++r) cycles.insert(cycles.end(), shuffled.begin(), shuffled.end());
    Bytes wide;  // long distances: classes with raw mantissa bits
    for (int i = 0; i < 300000; ++i) wide.push_back(i % 70001 == 0 ? 1 : (i % 2 ? 2 : 3));
    Bytes runs;
    for (int i = 0; i < 200; ++i) runs.insert(runs.end(), (i * 37) % 101 + 1, static_cast<uint8_t>(i % 5));

    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"one byte", Bytes{0x00}},
        {"one 0xFF", Bytes{0xFF}},
        {"run of 2", Bytes(2, 9)},
        {"run of 255", Bytes(255, 9)},
        {"run of 256", Bytes(256, 9)},
        {"run of 100000", Bytes(100000, 0xAA)},
        {"255 distinct", Bytes(distinct.begin(), distinct.end() - 1)},
        {"256 distinct", distinct},
        {"256 shuffled", shuffled},
        {"256 cycled", cycles},
        {"wide distances", wide},
        {"runs", runs},
        {"ab", bytesOf("ab")},
        {"text", bytesOf("the quick brown fox jumps over the lazy dog, the end")},
    };
    PostBwtDecoder decoder;  // one object for every block, as in the solid decoder
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(roundTrip(decoder, data), data);
    }
}

TEST(PostBwtRoundTrip, RandomLengthsAndAlphabets) {
    PostBwtDecoder decoder;
    std::mt19937 rng(12345);
    for (uint32_t n = 1; n <= 1000; ++n) {
        const uint32_t alphabet = 1 + rng() % (n % 3 == 0 ? 256 : 8);
        Bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng() % alphabet);
        if (n % 5 == 0) std::sort(data.begin(), data.begin() + n / 2);  // some long runs
        ASSERT_EQ(roundTrip(decoder, data), data) << n;
    }
}

// The forward BWT of data (the decoder's real input shape).
Bytes forwardBwt(const Bytes& data) {
    Bytes out(data.size());
    std::vector<saidx_t> work(data.size());
    const saidx_t primary =
        divbwt(data.data(), out.data(), work.data(), static_cast<saidx_t>(data.size()));
    EXPECT_GE(primary, 0);
    return out;
}

TEST(PostBwtRoundTrip, CorpusFiles) {
    PostBwtDecoder decoder;
    int tested = 0;
    for (const char* name : {"alice29.txt", "kennedy.xls", "fields.c", "ptt5", "sum"}) {
        std::ifstream in(test::corpusDir() / name, std::ios::binary);
        if (!in) continue;
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.empty()) continue;
        SCOPED_TRACE(name);
        const Bytes bwt = forwardBwt(data);
        EXPECT_EQ(roundTrip(decoder, bwt), bwt);
        EXPECT_EQ(roundTrip(decoder, data), data);
        ++tested;
    }
    EXPECT_GT(tested, 0);
}

TEST(PostBwtDecoder, RejectsAGapBeyondTheBlock) {
    // n = 4, two values; the second value's gap class 2 + raw bit 1 is 3,
    // which puts its first occurrence at position 4.
    ManualPayload m;
    m.uniform(4, 1);
    m.uniform(256, 'a');
    m.uniform(255, 0);
    m.interval(2, 1, 3);
    m.rawBits(1, 1);
    PostBwtDecoder decoder;
    Bytes out;
    EXPECT_EQ(decodePayload(decoder, m.bytes(), 4, out), 0u);

    // n = 3, three values, but the second one's gap of 1 leaves no position
    // for the third (its gap model would have no symbols).
    ManualPayload full;
    full.uniform(3, 2);
    full.uniform(256, 'a');
    full.uniform(255, 'b' - 1);
    full.interval(1, 1, 3);
    full.uniform(254, 'c' - 2);
    EXPECT_EQ(decodePayload(decoder, full.bytes(), 3, out), 0u);
}

TEST(PostBwtDecoder, RejectsAnInsertionBeyondTheBlock) {
    // n = 5, values at 0 and 1; refit to R = 3, then distance 3 (class 2,
    // mantissa 1) would place the next 'a' at position 5.
    // Both payloads share the inventory, the gap and the refit to R = 3.
    ManualPayload m = startAB(5);
    m.interval(0, 1, 4);
    m.interval(109, 4, 116);
    ManualPayload ok = m;
    m.interval(255, 175, 430);
    PostBwtDecoder decoder;
    Bytes out;
    EXPECT_EQ(decodePayload(decoder, m.bytes(), 5, out), 0u);
    // Distance 2 instead is valid: "ab" then 'a' at 4, so "abbba".
    ok.interval(0, 255, 430);
    ok.interval(42, 1037, 1079);  // refit to R = 1 (+1024), 'b' escapes
    EXPECT_EQ(decodePayload(decoder, ok.bytes(), 5, out), 5u);
    EXPECT_EQ(out, bytesOf("abbba"));
    EXPECT_EQ(writer::encodePostBwt(bytesOf("abbba")), ok.bytes());
}

TEST(PostBwtDecoder, RejectsImpossibleLengths) {
    PostBwtDecoder decoder;
    const Bytes payload = writer::encodePostBwt(bytesOf("abc"));
    Bytes out;
    EXPECT_EQ(decodePayload(decoder, payload, 0, out), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(decodeInto(decoder, payload, post_bwt::kMaxBlockLength + 1, &byte), 0u);
}

// Once the payload has run dry the block is lost: the decoder stops there
// instead of filling the rest of a large block from a failed coder.
TEST(PostBwtDecoder, StopsWhereThePayloadRunsDry) {
    PostBwtDecoder decoder;
    Bytes out;
    const uint32_t n = 993306;
    EXPECT_EQ(decodePayload(decoder, Bytes{}, n, out), 0u);
    // At most the 256 first occurrences of the inventory were placed.
    EXPECT_GE(static_cast<size_t>(std::count(out.begin(), out.end(), uint8_t{0xEE})), n - 256u);
}

TEST(PostBwtDecoder, DamagedPayloadsFailOrDecodeInFull) {
    PostBwtDecoder decoder;
    std::mt19937 rng(99);
    Bytes sample;
    for (int i = 0; i < 3000; ++i) sample.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 40 : i / 300));
    const Bytes inputs[] = {bytesOf("abbbabb"), bytesOf("mississippi river"), sample};
    Bytes out;
    for (const Bytes& data : inputs) {
        const Bytes payload = writer::encodePostBwt(data);
        const auto n = static_cast<uint32_t>(data.size());
        for (size_t len = 0; len < payload.size(); ++len) {
            const Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(len));
            const uint32_t r = decodePayload(decoder, cut, n, out);
            EXPECT_TRUE(r == 0 || r == n) << len;
        }
        const size_t flips = std::min<size_t>(payload.size() * 8, 2000);
        for (size_t f = 0; f < flips; ++f) {
            Bytes bad = payload;
            const size_t bit = payload.size() * 8 <= 2000 ? f : rng() % (payload.size() * 8);
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            const uint32_t r = decodePayload(decoder, bad, n, out);
            EXPECT_TRUE(r == 0 || r == n) << bit;
        }
    }
    for (int i = 0; i < 300; ++i) {  // garbage of every kind
        Bytes junk(rng() % 64);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        const uint32_t n = 1 + rng() % 5000;
        const uint32_t r = decodePayload(decoder, junk, n, out);
        EXPECT_TRUE(r == 0 || r == n);
    }
    // The decoder still works after all that.
    EXPECT_EQ(roundTrip(decoder, sample), sample);
}

}  // namespace
}  // namespace unqbz
