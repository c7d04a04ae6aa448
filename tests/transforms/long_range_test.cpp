#include "transforms/long_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/construction_error.h"
#include "writer/transforms/long_range_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
using writer::LongRangeEncoder;

constexpr uint8_t E1 = LongRangeHistory::kDefaultEscape1;
constexpr uint8_t E2 = LongRangeHistory::kDefaultEscape2;
constexpr uint32_t kAudio = 1;
constexpr uint32_t kPlain = 5;
constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardSize = 64;

// Bytes from 'a'..'z' only, so a context that holds a byte from 0x80 up
// exists only where a test puts it.
Bytes letters(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>('a' + rng() % 26);
    return v;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes slice(const Bytes& v, size_t from, size_t n) {
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes ringBytes(const LongRangeHistory& h, size_t from, size_t n) {
    const auto ring = h.ring();
    return Bytes(ring.begin() + static_cast<std::ptrdiff_t>(from), ring.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Expands into a buffer of capacity bytes followed by a guard area that must
// stay untouched.
std::optional<Bytes> expand(const LongRangeHistory& h, const Bytes& in, uint32_t capacity = 1 << 20) {
    Bytes out(capacity + kGuardSize, kGuard);
    const int64_t n = h.expandMatches(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity);
    EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == kGuard; }));
    if (n < 0) return std::nullopt;
    EXPECT_LE(n, capacity);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(LongRangeHistory, ContextHashes) {
    const Bytes narrow = {0x12, 0x34, 0x56};
    EXPECT_EQ(LongRangeHistory::narrowHash(narrow.data() + 3), 0x7456u);
    const Bytes narrowTop = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(LongRangeHistory::narrowHash(narrowTop.data() + 3), 0x11FFFu);
    // e = 0x04030201 (b[-8..-5]), d = 0x08070605 (b[-4..-1]), little-endian.
    const Bytes wide = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(LongRangeHistory::wideHash(wide.data() + 8), 0x177E3Du);
    const Bytes wideTop = {0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(LongRangeHistory::wideHash(wideTop.data() + 8), 0x180800u);
}

// A narrow history holding 1024 letters at ring offset 0, with contexts that
// occur once: 0xF1 0xF2 0xF3 before ring offset 43, 0xF2 0xF3 E1 before 44
// and 0xE1 0xE2 0xE3 before 3, the first position with a context.
struct KnownRing {
    KnownRing() : history(false, 4096), data(letters(1024, 5)) {
        data[0] = 0xE1;
        data[1] = 0xE2;
        data[2] = 0xE3;
        data[40] = 0xF1;
        data[41] = 0xF2;
        data[42] = 0xF3;
        data[43] = E1;
        history.addToHistory(data.data(), static_cast<uint32_t>(data.size()));
    }
    LongRangeHistory history;
    Bytes data;
    const Bytes head{0xF1, 0xF2, 0xF3};  // input and output start: the context of offset 43
};

TEST(LongRangeHistory, RecordsExpandToTheirBytes) {
    KnownRing k;
    ASSERT_EQ(k.history.predictedSource(k.head.data() + 3), 43u);
    EXPECT_EQ(k.history.predictedSource(k.data.data() + 3), 3u);
    const Bytes& R = k.data;
    struct Case {
        const char* name;
        uint32_t minLength;
        bool aligned;
        Bytes input;
        std::optional<Bytes> output;  // nullopt: damaged
    };
    const std::vector<Case> cases = {
        {"code 0 gives the escape pair", 4, false, concat({k.head, {E1, E2, 0, 'x'}}), concat({k.head, {E1, E2, 'x'}})},
        {"code 0 aligned takes six bytes", 4, true, concat({k.head, {E1, E2, 0, 7, 8, 9, 'x'}}), concat({k.head, {E1, E2, 'x'}})},
        {"code 0 unaligned takes three", 4, false, concat({k.head, {E1, E2, 0, 7, 8, 9}}), concat({k.head, {E1, E2, 7, 8, 9}})},
        {"code 0 aligned with its filler cut short", 4, true, concat({k.head, {E1, E2, 0, 7}}), concat({k.head, {E1, E2}})},
        {"pair as the last two bytes", 4, false, concat({k.head, {'y', E1, E2}}), concat({k.head, {'y', E1, E2}})},
        {"escape1 alone", 4, false, concat({k.head, {E1, 'z', E1}}), concat({k.head, {E1, 'z', E1}})},
        {"code 5, minLength 4: 8 words", 4, false, concat({k.head, {E1, E2, 5}}), concat({k.head, slice(R, 43, 32)})},
        {"code 0x80 0x00, minLength 1: one word", 1, false, concat({k.head, {E1, E2, 0x80, 0x00}}),
         concat({k.head, slice(R, 43, 4)})},
        {"two-byte length: 1 + 64 x 2 - 1 + 32", 32, false, concat({k.head, {E1, E2, 0x81, 0x02, 'q'}}),
         concat({k.head, slice(R, 43, 4 * 160), {'q'}})},
        {"three-byte length", 1, false, concat({k.head, {E1, E2, 0xC3, 0x02, 0x00}}),
         concat({k.head, slice(R, 43, 4 * 131)})},
        {"aligned three-byte record takes 4", 4, true, concat({k.head, {E1, E2, 1, 0xAA, 'x'}}),
         concat({k.head, slice(R, 43, 16), {'x'}})},
        {"aligned four-byte record takes 4", 1, true, concat({k.head, {E1, E2, 0x81, 0x00, 'x'}}),
         concat({k.head, slice(R, 43, 4), {'x'}})},
        {"aligned five-byte record takes 8", 1, true, concat({k.head, {E1, E2, 0xC2, 0x00, 0x00, 1, 2, 3, 'x'}}),
         concat({k.head, slice(R, 43, 8), {'x'}})},
        {"two escapes then a record", 4, false, concat({k.head, {E1, E1, E2, 1}}), concat({k.head, {E1}, slice(R, 44, 16)})},
        {"input of two bytes", 4, false, {E1, E2}, Bytes{E1, E2}},
        {"input of the context only", 4, false, k.head, k.head},
        {"empty input", 4, false, {}, Bytes{}},
        {"second length byte missing", 4, false, concat({k.head, {E1, E2, 0x80}}), std::nullopt},
        {"third length byte missing", 4, false, concat({k.head, {E1, E2, 0xC0, 0x01}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k.history.configureMatches(c.minLength, c.aligned, 0);
        EXPECT_EQ(expand(k.history, c.input), c.output);
    }
}

TEST(LongRangeHistory, EscapesAndCapacity) {
    KnownRing k;
    // Escapes other than the defaults come from the 16-bit value.
    k.history.configureMatches(4, false, 0x7766);
    EXPECT_EQ(k.history.escape1(), 0x66);
    EXPECT_EQ(k.history.escape2(), 0x77);
    EXPECT_EQ(expand(k.history, concat({k.head, {0x66, 0x77, 1}})), concat({k.head, slice(k.data, 43, 16)}));
    EXPECT_EQ(expand(k.history, concat({k.head, {E1, E2, 1}})), concat({k.head, {E1, E2, 1}}));
    // minLength 0 means 4.
    k.history.configureMatches(0, false, 0);
    EXPECT_EQ(k.history.minLength(), 4u);
    EXPECT_EQ(k.history.maxLength(), 4u + 0x3FFFFE);
    // A copy must fit the output, as must literals and the head.
    const Bytes record = concat({k.head, {E1, E2, 5}});
    EXPECT_EQ(expand(k.history, record, 3 + 31), std::nullopt);
    EXPECT_EQ(expand(k.history, record, 3 + 32), concat({k.head, slice(k.data, 43, 32)}));
    const Bytes pair = concat({k.head, {E1, E2, 0}});
    EXPECT_EQ(expand(k.history, pair, 4), std::nullopt);
    EXPECT_EQ(expand(k.history, pair, 5), concat({k.head, {E1, E2}}));
    EXPECT_EQ(expand(k.history, concat({k.head, {1, 2}}), 4), std::nullopt);
    EXPECT_EQ(expand(k.history, k.head, 2), std::nullopt);
}

TEST(LongRangeHistory, AnEmptyHistoryExpandsNothing) {
    LongRangeHistory h(false, 4096);
    EXPECT_EQ(expand(h, {1, 2, 3, 4, 5}), std::nullopt);
    EXPECT_EQ(expand(h, {}), Bytes{});
    // Data below 128 bytes does not make it non-empty.
    const Bytes short_ = letters(127, 1);
    h.addToHistory(short_.data(), 127);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(expand(h, {1, 2, 3, 4, 5}), std::nullopt);
}

// A copy whose word crosses the ring's end reads the mirror bytes, and the
// next word starts at offset 0.
TEST(LongRangeHistory, CopiesWrapThroughTheMirror) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        const uint32_t H = 4096;
        LongRangeHistory h(wide, H);
        Bytes data = letters(H, 9);
        const uint32_t k = h.contextLength();
        for (uint32_t i = 0; i < k; ++i) data[H - 2 - k + i] = static_cast<uint8_t>(0xF0 + i);
        h.addToHistory(data.data(), H);  // fills the ring from offset 0
        EXPECT_EQ(h.writePos(), 0u);
        EXPECT_EQ(ringBytes(h, H, 8), slice(data, 0, 8));
        const Bytes head = slice(data, H - 2 - k, k);
        ASSERT_EQ(h.predictedSource(head.data() + k), H - 2);
        h.configureMatches(1, false, 0);
        const auto out = expand(h, concat({head, {E1, E2, 3}}));
        EXPECT_EQ(out, concat({head, {data[H - 2], data[H - 1], data[0], data[1]}, slice(data, 0, 8)}));
        // Exactly at the end: the word at H - 4 is followed by the one at 0.
        EXPECT_EQ(h.nextWordOffset(H - 4), 0u);
        EXPECT_EQ(h.nextWordOffset(H - 5), H - 1);
        EXPECT_EQ(h.nextWordOffset(H - 1), 0u);
    }
}

TEST(LongRangeHistory, PendingRegions) {
    LongRangeHistory h(false, LongRangeHistory::kNarrowRingSize);
    const Bytes block = letters(4000, 2);
    const uint8_t* b = block.data();

    h.noteOutput(b, 15, kPlain);
    EXPECT_EQ(h.pendingCount(), 0u);  // below 16 bytes: never recorded
    h.noteOutput(b, 100, kPlain);
    EXPECT_EQ(h.pendingCount(), 1u);
    h.flushPending();
    EXPECT_EQ(h.pendingCount(), 0u);
    EXPECT_TRUE(h.empty());  // recorded, but below 128 bytes when added

    // Two outputs adjacent in memory form one region, which is long enough.
    h.noteOutput(b, 100, kPlain);
    h.noteOutput(b + 100, 100, 0);
    EXPECT_EQ(h.pendingCount(), 1u);
    EXPECT_TRUE(h.empty());  // nothing reaches the ring before the block end
    h.flushPending();
    EXPECT_FALSE(h.empty());
    EXPECT_EQ(ringBytes(h, 0, 200), slice(block, 0, 200));
    EXPECT_EQ(h.writePos(), 200u);

    // A gap (a copied prefix) separates regions; audio goes in at once.
    h.noteOutput(b + 1000, 200, kPlain);
    h.noteOutput(b + 1203, 300, kPlain);
    EXPECT_EQ(h.pendingCount(), 2u);
    h.noteOutput(b + 2000, 150, kAudio);
    EXPECT_EQ(h.pendingCount(), 2u);
    EXPECT_EQ(ringBytes(h, 200, 150), slice(block, 2000, 150));
    h.flushPending();
    EXPECT_EQ(ringBytes(h, 350, 200), slice(block, 1000, 200));
    EXPECT_EQ(ringBytes(h, 550, 300), slice(block, 1203, 300));
    EXPECT_EQ(h.writePos(), 850u);

    // dropPending forgets the regions.
    h.noteOutput(b, 500, kPlain);
    h.dropPending();
    h.flushPending();
    EXPECT_EQ(h.writePos(), 850u);
}

// The 2049th region overwrites entry 0; the flush adds entries 1..2047 first.
TEST(LongRangeHistory, PendingListWrapsAt2048) {
    const uint32_t regions = LongRangeHistory::kPendingCapacity + 1;
    const uint32_t stride = 130;  // 128-byte regions with gaps between them
    const Bytes block = randomBytes(size_t{regions} * stride + 16, 4);
    LongRangeHistory h(false, LongRangeHistory::kNarrowRingSize);
    for (uint32_t i = 0; i < regions; ++i) h.noteOutput(block.data() + size_t{i} * stride, 128, kPlain);
    EXPECT_TRUE(h.pendingWrapped());
    EXPECT_EQ(h.pendingCount(), 1u);
    // The last region still grows entry 0 when it continues it.
    h.noteOutput(block.data() + size_t{regions - 1} * stride + 128, 16, kPlain);
    h.flushPending();
    EXPECT_FALSE(h.pendingWrapped());
    for (uint32_t i = 1; i < regions - 1; ++i)
        ASSERT_EQ(ringBytes(h, size_t{i - 1} * 128, 128), slice(block, size_t{i} * stride, 128)) << i;
    EXPECT_EQ(ringBytes(h, size_t{regions - 2} * 128, 144), slice(block, size_t{regions - 1} * stride, 144));
    EXPECT_EQ(h.writePos(), (regions - 2) * 128u + 144u);
}

TEST(LongRangeHistory, Placement) {
    const uint32_t H = 4096;
    LongRangeHistory h(false, H);
    const Bytes d = letters(3 * H, 3);
    struct Step {
        const char* name;
        size_t from;
        uint32_t length;
        uint32_t at;        // ring offset of the first byte written
        uint32_t writePos;  // afterwards
        uint32_t added;     // addedSinceRebuild afterwards
    };
    const std::vector<Step> steps = {
        {"first data at the start", 0, 200, 0, 200, 200},
        {"fits behind", 200, 300, 200, 500, 500},
        {"length + 1024 reaches H: at the start", 1000, 3072, 0, 0, 3572},
        {"just below the margin: behind", 5000, 3071, 0, 3071, 6643},
        {"wraps", 100, 2000, 3071, 975, 8643},
        {"longer than the ring: its last H bytes, then over 3 H added: rebuilt", 0, H + 77, 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        h.addToHistory(d.data() + s.from, s.length);
        EXPECT_EQ(h.writePos(), s.writePos);
        EXPECT_EQ(h.addedSinceRebuild(), s.added);
        const uint32_t kept = std::min(s.length, H);
        const size_t source = s.from + (s.length - kept);
        const uint32_t first = std::min(kept, H - s.at);
        EXPECT_EQ(ringBytes(h, s.at, first), slice(d, source, first));
        EXPECT_EQ(ringBytes(h, 0, kept - first), slice(d, source + first, kept - first));
        EXPECT_EQ(ringBytes(h, H, 8), ringBytes(h, 0, 8));
    }
    // A write position that reached H starts over at 0.
    LongRangeHistory e(false, H);
    e.addToHistory(d.data(), 3000);
    e.addToHistory(d.data() + 3000, H - 3000);
    EXPECT_EQ(e.writePos(), H);
    e.addToHistory(d.data() + 5000, 200);
    EXPECT_EQ(e.writePos(), 200u);
    EXPECT_EQ(ringBytes(e, 0, 200), slice(d, 5000, 200));
}

// Once more than three ring sizes have been added, the table is rebuilt from
// the whole ring in ring order: for a context found twice, the higher ring
// offset wins even when it holds the older data.
TEST(LongRangeHistory, RebuildAfterThreeRingSizes) {
    for (bool wide : {false, true}) {
        for (bool rebuilt : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "wide" : "narrow") + (rebuilt ? ", rebuilt" : ""));
            const uint32_t H = 4096;
            LongRangeHistory h(wide, H);
            const uint32_t k = h.contextLength();
            Bytes marker(k);
            for (uint32_t i = 0; i < k; ++i) marker[i] = static_cast<uint8_t>(0xF0 + i);
            const Bytes filler = letters(H, 7);
            for (int i = 0; i < (rebuilt ? 2 : 1); ++i) h.addToHistory(filler.data(), H);
            Bytes a = letters(3000, 8);  // at [0, 3000): the marker before offset 2500
            std::copy(marker.begin(), marker.end(), a.begin() + 2500 - k);
            h.addToHistory(a.data(), 3000);
            Bytes b = letters(2000, 9);  // wraps: [3000, 4096) and [0, 904), the marker before offset 104
            std::copy(marker.begin(), marker.end(), b.begin() + 1096 + 104 - k);
            h.addToHistory(b.data(), 2000);
            EXPECT_EQ(h.predictedSource(marker.data() + k), rebuilt ? 2500u : 104u);
            EXPECT_EQ(h.addedSinceRebuild(), rebuilt ? 0u : H + 5000u);
            // The ring itself is unchanged by the rebuild.
            EXPECT_EQ(ringBytes(h, 104 - k, k), marker);
            EXPECT_EQ(ringBytes(h, 2500 - k, k), marker);
        }
    }
    // Exactly three ring sizes are not yet more than three.
    LongRangeHistory h(false, 4096);
    const Bytes filler = letters(4096, 7);
    for (int i = 0; i < 3; ++i) h.addToHistory(filler.data(), 4096);
    EXPECT_EQ(h.addedSinceRebuild(), 3 * 4096u);
    h.addToHistory(filler.data(), 128);
    EXPECT_EQ(h.addedSinceRebuild(), 0u);
}

TEST(LongRangeHistory, ClearRingKeepsTheTable) {
    KnownRing k;
    k.history.clearRing();
    EXPECT_EQ(ringBytes(k.history, 0, 4096), Bytes(4096, 0));
    EXPECT_FALSE(k.history.empty());
    EXPECT_EQ(k.history.writePos(), 1024u);
    EXPECT_EQ(k.history.predictedSource(k.head.data() + 3), 43u);
    k.history.configureMatches(1, false, 0);
    EXPECT_EQ(expand(k.history, concat({k.head, {E1, E2, 2}})), concat({k.head, Bytes(8, 0)}));
}

TEST(LongRangeHistory, Construction) {
    EXPECT_EQ(LongRangeHistory::forModelLevel(0), nullptr);
    const auto narrow = LongRangeHistory::forModelLevel(1);
    EXPECT_FALSE(narrow->wide());
    EXPECT_EQ(narrow->ringSize(), 0x180000u);
    EXPECT_EQ(narrow->ring().size(), 0x180008u);
    const auto wide = LongRangeHistory::forModelLevel(2);
    EXPECT_TRUE(wide->wide());
    EXPECT_EQ(wide->ringSize(), 0x1800000u);
    EXPECT_TRUE(wide->empty());
    EXPECT_EQ(wide->minLength(), 4u);
    EXPECT_FALSE(wide->aligned());
    EXPECT_EQ(wide->escape1(), 3);
    EXPECT_EQ(wide->escape2(), 0xC5);
    EXPECT_THROW(LongRangeHistory(false, 15), ConstructionError);
}

// One decoder history and the writer's, fed the same calls.
struct Twins {
    Twins(bool wide, uint32_t ringSize) : decoder(wide, ringSize), encoder(wide, ringSize) {}
    void note(const Bytes& block, size_t from, size_t n, uint32_t type) {
        decoder.noteOutput(block.data() + from, static_cast<uint32_t>(n), type);
        encoder.noteOutput(block.data() + from, static_cast<uint32_t>(n), type);
    }
    void flush() {
        decoder.flushPending();
        encoder.flushPending();
    }
    // Encodes output, checks that the decoder expands it back, and returns the coding.
    writer::LongRangeCoding roundTrip(const Bytes& output, uint32_t minLength, bool aligned) {
        writer::LongRangeCoding coded = encoder.encode(output, minLength, aligned);
        decoder.configureMatches(minLength, aligned, 0);
        EXPECT_EQ(expand(decoder, coded.bytes, static_cast<uint32_t>(output.size())), output);
        return coded;
    }
    LongRangeHistory decoder;
    LongRangeEncoder encoder;
};

TEST(LongRangeEncoder, RepeatsBecomeRecordsThatExpandBack) {
    const Bytes earlier = randomBytes(300000, 11);
    // Lone escape1 bytes every 97 bytes, 25 of them followed by escape2, and
    // an escape pair at the very end.
    Bytes escapes = letters(5000, 12);
    for (size_t i = 97; i < escapes.size(); i += 97) {
        escapes[i] = E1;
        if (i % 2 == 0) escapes[i + 1] = E2;
    }
    escapes.insert(escapes.end(), {E1, E2});
    const size_t pairCount = 26;
    const Bytes repeat = concat({slice(earlier, 1000, 90000), letters(7, 13), slice(earlier, 200000, 70001)});
    for (bool wide : {false, true}) {
        for (bool aligned : {false, true}) {
            for (uint32_t minLength : {1u, 4u, 32u}) {
                SCOPED_TRACE(std::string(wide ? "wide" : "narrow") + (aligned ? " aligned " : " ") +
                             std::to_string(minLength));
                Twins t(wide, wide ? 1u << 20 : LongRangeHistory::kNarrowRingSize);
                EXPECT_THROW(t.encoder.encode(repeat, minLength, aligned), std::invalid_argument);
                t.note(earlier, 0, earlier.size(), kPlain);
                t.flush();
                const auto coded = t.roundTrip(repeat, minLength, aligned);
                EXPECT_GE(coded.matches, 2u);
                EXPECT_LT(coded.bytes.size(), 200u);
                t.roundTrip(escapes, minLength, aligned);
                t.roundTrip(slice(escapes, 0, 2), minLength, aligned);
                t.roundTrip({}, minLength, aligned);
                // The escape pair costs one byte more, or four when aligned.
                const auto pairs = t.encoder.encode(escapes, minLength, aligned);
                EXPECT_EQ(pairs.matches, 0u);
                EXPECT_EQ(pairs.bytes.size(), escapes.size() + pairCount * (aligned ? 4 : 1));
            }
        }
    }
}

// Audio output enters the history at once, so a later sub-block of the same
// block can copy from it; other output waits for the block end. Both
// histories agree all along.
TEST(LongRangeEncoder, AudioOutputIsAtOnceInTheHistory) {
    Twins t(false, LongRangeHistory::kNarrowRingSize);
    const Bytes block = concat({randomBytes(5000, 21), randomBytes(6000, 22), randomBytes(7000, 23)});
    t.note(block, 0, 5000, kPlain);
    t.note(block, 5000, 6000, kAudio);
    const auto coded = t.roundTrip(slice(block, 5000, 6000), 4, true);
    EXPECT_EQ(coded.matches, 1u);
    EXPECT_EQ(t.encoder.encode(slice(block, 0, 5000), 4, false).matches, 0u);
    t.note(block, 11000, 7000, kPlain);  // adjacent to the audio output, not to the first region
    t.flush();
    EXPECT_EQ(ringBytes(t.decoder, 0, 6000), slice(block, 5000, 6000));
    EXPECT_EQ(ringBytes(t.decoder, 6000, 5000), slice(block, 0, 5000));
    EXPECT_EQ(ringBytes(t.decoder, 11000, 7000), slice(block, 11000, 7000));
    EXPECT_TRUE(std::equal(t.decoder.ring().begin(), t.decoder.ring().end(), t.encoder.history().ring().begin()));
    EXPECT_EQ(t.roundTrip(block, 4, false).matches, 3u);
}

// Long runs of data through small rings: wraps, rebuilds and matches whose
// source crosses the ring's end, the twins agreeing throughout.
TEST(LongRangeEncoder, TwinsStayEqualThroughWrapsAndRebuilds) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        const uint32_t H = 20000;
        Twins t(wide, H);
        const Bytes pool = randomBytes(30000, 31);
        std::mt19937 rng(32);
        uint32_t rebuilds = 0, wraps = 0, matches = 0;
        uint32_t lastAdded = 0, lastWritePos = 0;
        for (int blockNumber = 0; blockNumber < 40; ++blockNumber) {
            // A block of sub-blocks cut from the pool (so it repeats itself
            // across blocks) with fresh bytes between them.
            Bytes block;
            std::vector<std::pair<size_t, size_t>> subs;
            for (int s = 0; s < 4; ++s) {
                const size_t from = rng() % 20000, n = 100 + rng() % 4000;
                const Bytes fresh = randomBytes(rng() % 300, rng());
                const size_t start = block.size();
                block.insert(block.end(), fresh.begin(), fresh.end());
                block.insert(block.end(), pool.begin() + static_cast<std::ptrdiff_t>(from),
                             pool.begin() + static_cast<std::ptrdiff_t>(from + n));
                subs.emplace_back(start, block.size() - start);
            }
            for (auto [start, n] : subs) {
                if (!t.encoder.history().empty()) matches += t.roundTrip(slice(block, start, n), 2, blockNumber % 2 == 0).matches;
                t.note(block, start, n, rng() % 5 == 0 ? kAudio : kPlain);
            }
            t.flush();
            rebuilds += t.decoder.addedSinceRebuild() < lastAdded ? 1 : 0;
            wraps += t.decoder.writePos() < lastWritePos ? 1 : 0;
            lastAdded = t.decoder.addedSinceRebuild();
            lastWritePos = t.decoder.writePos();
            ASSERT_TRUE(std::equal(t.decoder.ring().begin(), t.decoder.ring().end(), t.encoder.history().ring().begin()));
        }
        EXPECT_GE(rebuilds, 2u);
        EXPECT_GE(wraps, 5u);
        EXPECT_GE(matches, 50u);
    }
}

}  // namespace
}  // namespace unqbz
