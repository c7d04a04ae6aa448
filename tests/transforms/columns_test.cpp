/*
 * Tests the decoders for column transposition, run lengths, byte deltas and the fixed layout that
 * joins the last two. Small cases worked by hand pin down each format, and round trips through the
 * writer's encoders cover larger data, some of it read from the sample corpus. The fixed layout
 * first expands its run lengths into a scratch buffer and then undoes separate deltas over fixed
 * areas of the result. Output buffers are often filled with 0xEE beforehand so that a byte left
 * unwritten shows up.
 */
#include "transforms/columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/sample_files.h"
#include "writer/transforms/columns_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes columns(const Bytes& src, uint32_t count) {
    Bytes out(src.size(), 0xEE);
    decodeColumns(src, out, count);
    return out;
}

// Run-length output, or {0xDE, 0xAD} when the decoder reports damage.
Bytes runLength(std::span<const uint8_t> src, size_t capacity = 1 << 20) {
    // The capacity is the room the decoder may fill, and the result is cut to the length it
    // reports. Tests of damage pass a small capacity; the default of 1 MiB is ample for the worked
    // cases.
    Bytes out(capacity, 0xEE);
    const int64_t n = decodeRunLength(src, out);
    if (n < 0) return {0xDE, 0xAD};
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes repeated(uint8_t b, size_t n, Bytes tail = {}) {
    Bytes v(n, b);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

Bytes kennedy() { return test::readBytes(test::corpusDir() / "kennedy.xls"); }

TEST(Columns, WorkedCases) {
    const Bytes five = {1, 2, 3, 4, 5};
    // The last column is stored first: 1, 2 go to positions 1 and 3, then 3, 4, 5 to positions 0,
    // 2 and 4.
    EXPECT_EQ(columns(five, 2), (Bytes{3, 1, 4, 2, 5}));
    EXPECT_EQ(columns(five, 0), five);
    EXPECT_EQ(columns(five, 1), five);
    // More columns than bytes: columns 4 .. 0 take one byte each, the last first.
    EXPECT_EQ(columns(five, 7), (Bytes{5, 4, 3, 2, 1}));
    EXPECT_EQ(columns(five, 255), (Bytes{5, 4, 3, 2, 1}));
    // Seven bytes in three columns: column 2 (positions 2, 5), column 1 (1, 4), column 0 (0, 3, 6).
    EXPECT_EQ(columns({'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 3), (Bytes{'e', 'c', 'a', 'f', 'd', 'b', 'g'}));
    EXPECT_EQ(columns({}, 3), Bytes{});
}

// The tiled decoder against the writer's plain transposition, at every count
// and at lengths around whole rows and tile edges.
TEST(Columns, EveryCountRoundTrips) {
    const Bytes data = kennedy();
    for (uint32_t count = 0; count < 256; ++count) {
        // The third length is one byte past three full rows, so column 0 is one longer than the
        // others. For count 0 it is a single byte.
        for (size_t length : {size_t{40000}, size_t{16384} + count, size_t{count} * 3 + 1}) {
            SCOPED_TRACE(std::to_string(count) + " " + std::to_string(length));
            const Bytes piece(data.begin(), data.begin() + length);
            const Bytes coded = writer::encodeColumns(piece, count);
            ASSERT_EQ(coded.size(), piece.size());
            ASSERT_EQ(columns(coded, count), piece);
        }
    }
}

TEST(RunLength, WorkedCases) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes output;
    };
    // Two equal bytes are followed by a count, and (count - byte) mod 256 more copies are written:
    // 0x44 after 0x41 gives 3, and 0x40 gives 255. If the count equals the byte, each further
    // equal byte adds 256, and the first different one is a literal. Four times 0x41 therefore
    // stand for 2 + 256 = 258 bytes.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one byte", {0x41}, {0x41}},
        {"no pairs", {1, 2, 1, 2}, {1, 2, 1, 2}},
        {"count 0x44 after 0x41: three more", {0x41, 0x41, 0x44, 0x42}, repeated(0x41, 5, {0x42})},
        {"count equal to the byte: none more", {0x41, 0x41, 0x41, 0x42}, {0x41, 0x41, 0x42}},
        {"one continuation", {0x41, 0x41, 0x41, 0x41, 0x42}, repeated(0x41, 258, {0x42})},
        {"two continuations", {0x41, 0x41, 0x41, 0x41, 0x41, 0x42}, repeated(0x41, 514, {0x42})},
        {"count wraps below the byte", {0x41, 0x41, 0x40}, repeated(0x41, 257)},
        {"literal after a run starts the next pair", {0x41, 0x41, 0x41, 0x42, 0x42, 0x43}, {0x41, 0x41, 0x42, 0x42, 0x42}},
        {"pair at the end: count missing", {0x41, 0x42, 0x42}, {0x41, 0x42, 0x42}},
        {"run at the end", {0x42, 0x42, 0x45}, repeated(0x42, 5)},
        {"continuation at the end", {0x42, 0x42, 0x42, 0x42}, repeated(0x42, 258)},
        {"pair of the first byte", {7, 7, 9, 8, 8, 8}, {7, 7, 7, 7, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runLength(c.input), c.output);
        // An input cut after a pair reads nothing behind it.
        if (c.input.size() >= 2) {
            Bytes longer = c.input;
            longer.push_back(0x50);
            EXPECT_EQ(runLength(std::span<const uint8_t>(longer).first(c.input.size())), c.output);
        }
    }
}

TEST(RunLength, OutputBeyondTheRoomIsDamage) {
    const Bytes run = {0x41, 0x41, 0x44};  // five bytes
    EXPECT_EQ(runLength(run, 4), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(runLength(run, 5), repeated(0x41, 5));
    EXPECT_EQ(runLength(Bytes{1, 2, 3}, 2), (Bytes{0xDE, 0xAD}));
    // The run fits in two bytes, but the literal behind it needs a third, so the room is checked
    // for literals as well as for runs.
    EXPECT_EQ(runLength(Bytes{0x41, 0x41, 0x41, 0x42}, 2), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(runLength(Bytes{0x41, 0x41, 0x41, 0x42}, 3), (Bytes{0x41, 0x41, 0x42}));
    EXPECT_EQ(runLength(Bytes{9}, 0), (Bytes{0xDE, 0xAD}));
    // A run of 2^24 bytes from a few input bytes into a small buffer.
    Bytes huge = {0x41, 0x41, 0x41};
    // The 65537 equal bytes after the pair add 65536 times 256, so the room must be checked
    // against the run's length before anything that long is written.
    huge.insert(huge.end(), 65536, 0x41);
    EXPECT_EQ(runLength(huge, 1000), (Bytes{0xDE, 0xAD}));
}

TEST(RunLength, RoundTripsRunsOfEveryLength) {
    std::mt19937 rng(5);
    Bytes data;
    // Lengths rise by one up to 50 and then in growing steps to below 1100, which covers runs
    // needing several continuations. With only three byte values, neighbouring runs can also merge
    // into longer ones.
    for (uint32_t run = 1; run < 1100; run += 1 + run / 50) data.insert(data.end(), run, static_cast<uint8_t>(rng() % 3));
    const Bytes real = test::readBytes(test::corpusDir() / "ptt5");
    // The cast gives both list elements the same pointer type, as data is not const and real is.
    // The capacity passed below is the exact size, so one byte too many would count as damage.
    for (const Bytes* d : {static_cast<const Bytes*>(&data), &real}) {
        const Bytes coded = writer::encodeRunLength(*d);
        EXPECT_EQ(runLength(coded, d->size()), *d);
    }
}

TEST(Delta, MatchesItsDefinition) {
    EXPECT_EQ([] {
        Bytes out(7);
        // The first three bytes have nothing three places before them and are copied. After that
        // each adds an output byte, not an input byte: the last is 1 + 2 = 3, where the 2 is
        // itself a result.
        decodeDelta(Bytes{1, 2, 3, 1, 1, 1, 1}, out, 3);
        return out;
    }(), (Bytes{1, 2, 3, 2, 3, 4, 3}));
    std::mt19937 rng(9);
    Bytes src(1000);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    // Distance 0 and distances of 1000 or more leave the data as it is, while 999 changes only the
    // last byte.
    for (uint32_t distance : {0u, 1u, 2u, 7u, 8u, 9u, 13u, 16u, 999u, 1000u, 5000u}) {
        SCOPED_TRACE(distance);
        Bytes expected = src;
        if (distance != 0)
            for (size_t k = distance; k < src.size(); ++k) expected[k] = static_cast<uint8_t>(src[k] + expected[k - distance]);
        Bytes out(src.size(), 0xEE);
        decodeDelta(src, out, distance);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(writer::encodeDelta(expected, distance), src);
    }
}

// Run-length output of all 0x01: each area counts up from its own start
// every `distance` bytes; the areas stored as they are stay 0x01.
TEST(FixedLayout, AreasAndTheirDeltas) {
    const size_t length = 9000;
    const Bytes coded = writer::encodeRunLength(Bytes(length, 0x01));
    Bytes scratch(20000), out(length + 10, 0xEE);
    ASSERT_EQ(decodeFixedLayout(coded, scratch, out), static_cast<int64_t>(length));
    auto expect = [&](size_t start, size_t end, uint32_t distance) {
        for (size_t k = start; k < end; ++k) {
            // The first bytes of an area, as many as its distance, have no predecessor within it
            // and stay 1. Offset 44 lies eight past 36 and so is 2. A delta reaching back across
            // the area's start would give other counts.
            const uint8_t want = distance == 0 ? 1 : static_cast<uint8_t>((k - start) / distance + 1);
            if (out[k] != want) {
                ADD_FAILURE() << "offset " << k << ": " << int(out[k]) << " instead of " << int(want);
                return;
            }
        }
    };
    expect(0, 36, 0);
    expect(36, 1860, 8);
    expect(1860, 2316, 0);
    expect(2316, 2652, 13);
    expect(2652, 5712, 0);
    expect(5712, length, 13);
    EXPECT_EQ(out[length], 0xEE);
}

TEST(FixedLayout, DamagedSizes) {
    // Bytes without equal neighbours run-length decode to themselves.
    Bytes plain(8000);
    // Neighbours differ by 7 modulo 256, so no pair arises and the coded length equals the decoded
    // one, which lets the sizes below be read directly.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    Bytes scratch(20000), out(20000);
    const std::span<const uint8_t> all(plain);
    // The last area starts at 5712, so that is the least decoded length accepted, with this area
    // empty. Scratch and output must each hold the whole decoded length.
    EXPECT_EQ(decodeFixedLayout(all.first(5711), scratch, out), -1);
    EXPECT_EQ(decodeFixedLayout(all.first(5712), scratch, out), 5712);
    EXPECT_EQ(decodeFixedLayout(all, std::span(scratch).first(7999), out), -1);
    EXPECT_EQ(decodeFixedLayout(all, scratch, std::span(out).first(7999)), -1);
    EXPECT_EQ(decodeFixedLayout(all, std::span(scratch).first(8000), std::span(out).first(8000)), 8000);
    // 103 bytes that expand to 25602, beyond this scratch area.
    const Bytes expanding(103, 0x41);
    EXPECT_EQ(decodeFixedLayout(expanding, scratch, out), -1);
    Bytes larger(30000), outLarger(30000);
    // The first two bytes form the pair, the third is a count of zero, and the other 100 add 256
    // each: 2 + 25600 = 25602.
    EXPECT_EQ(decodeFixedLayout(expanding, larger, outLarger), 25602);
}

TEST(FixedLayout, RoundTripsRealData) {
    const Bytes data = kennedy();
    const Bytes text = test::readBytes(test::corpusDir() / "alice29.txt");
    for (const auto& [source, length] : {std::pair{&text, size_t{8193}}, {&text, 20000}, {&data, 300000}}) {
        SCOPED_TRACE(length);
        const Bytes piece(source->begin(), source->begin() + length);
        const auto coded = writer::encodeFixedLayout(piece);
        ASSERT_TRUE(coded.has_value());
        // The output has exactly the decoded length, so the decoder has to manage without spare
        // room there.
        Bytes scratch(length + 100), out(length);
        ASSERT_EQ(decodeFixedLayout(*coded, scratch, out), static_cast<int64_t>(length));
        EXPECT_EQ(out, piece);
    }
    // Too short for the layout, or coded so small the column form would read it.
    EXPECT_FALSE(writer::encodeFixedLayout(Bytes(data.begin(), data.begin() + 5711)).has_value());
    EXPECT_FALSE(writer::encodeFixedLayout(Bytes(100000, 0)).has_value());
}

}  // namespace
}  // namespace unqbz
