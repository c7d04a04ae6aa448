#include "codec/block_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "transforms/long_range.h"
#include "writer/codec/block_writer.h"
#include "writer/transforms/long_range_encoder.h"

namespace unqbz {
namespace {

using writer::BlockRecipe;
using writer::HeaderBitWriter;
using writer::SubBlockRecipe;

constexpr uint32_t kMaxBlock = 0xFFFFF;
constexpr uint32_t kEnd = 0x1FFFFFF;

std::vector<uint8_t> bytesOf(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
    return v;
}

// One dispatcher with its header bits and scratch, as the solid decoder sets
// them up, and at model levels 1 and 2 optionally the long-range history.
struct Dispatch {
    explicit Dispatch(uint32_t level = 0, bool withHistory = false)
        : history(withHistory ? LongRangeHistory::forModelLevel(level) : nullptr),
          scratch(kMaxBlock + 64),
          decoder(scratch, level, kMaxBlock, bits, history.get()) {}

    // Decodes input under the given header bits; output lands in out.
    uint32_t run(const HeaderBitWriter& header, const std::vector<uint8_t>& input, uint32_t capacity = kMaxBlock + 4160) {
        bits.resetBits();
        bits.loadBits(header.bytes().data(), header.bitCount());
        out.assign(capacity, 0xEE);
        const uint32_t m = decoder.decodeSubBlocks(input.data(), static_cast<uint32_t>(input.size()), out.data(), capacity);
        out.resize(m);
        return m;
    }

    BitReader bits;
    std::unique_ptr<LongRangeHistory> history;
    std::vector<uint32_t> scratch;
    BlockDecoder decoder;
    std::vector<uint8_t> out;
};

TEST(BlockDecoder, WriterRecipesDecodeToTheirOutput) {
    const auto a = bytesOf(300, 3);
    const auto b = bytesOf(50, 9);
    std::vector<uint8_t> repetitive(5000);
    for (size_t i = 0; i < repetitive.size(); ++i) repetitive[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
    std::vector<uint8_t> escapes = {0x7B, 0xF0, 0x7B, 0xF0, 0x00, 0x7B, 0x7B, 0xF0};

    struct Case {
        const char* name;
        BlockRecipe recipe;
    };
    std::vector<Case> cases;
    cases.push_back({"one stored", {{SubBlockRecipe::stored(a)}}});
    cases.push_back({"stored, plain, lzp", {{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b), SubBlockRecipe::lzp(repetitive)}}});
    cases.push_back({"lzp escapes", {{SubBlockRecipe::lzp(escapes), SubBlockRecipe::lzp(std::vector<uint8_t>{1})}}});
    cases.push_back({"ring to 0, prefix 3", {{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b).withRing(0, 3)}}});
    cases.push_back({"ring whole earlier output", {{SubBlockRecipe::plain(a), SubBlockRecipe::lzp(b), SubBlockRecipe::plain(b).withRing(1, 50), SubBlockRecipe::lzp(a).withRing(2, 100)}}});
    cases.push_back({"empty sub-blocks between", {{SubBlockRecipe::stored({}), SubBlockRecipe::plain(a), SubBlockRecipe::plain({}), SubBlockRecipe::stored(b)}}});

    for (uint32_t level : {0u, 1u, 2u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            const writer::BuiltBlock built = writer::buildBlock(c.recipe, level);
            Dispatch d(level);
            ASSERT_EQ(d.run(built.headerBits, built.input), built.decoded.size());
            EXPECT_EQ(d.out, built.decoded);
        }
    }
    // A ring reference to sub-block 0 with prefix 3 starts with the block's first three bytes.
    const auto built = writer::buildBlock({{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b).withRing(0, 3)}}, 0);
    EXPECT_EQ(built.decoded.size(), 353u);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 3, built.decoded.begin() + 300));
}

// Header bits written by hand for the limits the dispatcher must check.
TEST(BlockDecoder, DamagedHeadersFail) {
    const auto input = bytesOf(100);
    struct Case {
        const char* name;
        uint32_t level;
        std::vector<std::pair<uint32_t, uint32_t>> fields;  // value, width
        uint32_t length;  // 0: the block fails
    };
    const uint32_t stored = 0, coded = 1, plain = 5;
    const std::vector<Case> cases = {
        {"stored then end", 0, {{100, 25}, {stored, 1}, {kEnd, 25}}, 100},
        {"end honoured with input left", 0, {{40, 25}, {stored, 1}, {kEnd, 25}}, 40},
        {"length 0 then marker read as length", 0, {{0, 25}, {stored, 1}, {kEnd, 25}, {stored, 1}}, 0},
        {"length beyond input", 0, {{101, 25}, {stored, 1}, {kEnd, 25}}, 0},
        {"second length beyond input", 0, {{60, 25}, {stored, 1}, {41, 25}, {stored, 1}, {kEnd, 25}}, 0},
        {"header bits run out", 0, {{100, 25}, {stored, 1}}, 0},
        {"ring index not yet filled", 0, {{50, 25}, {stored, 1}, {50, 25}, {coded, 1}, {plain, 3}, {1, 1}, {1, 12}, {2, 25}, {kEnd, 25}}, 0},
        {"ring index in the first sub-block", 0, {{50, 25}, {coded, 1}, {plain, 3}, {1, 1}, {0, 12}, {0, 25}, {kEnd, 25}}, 0},
        {"ring prefix longer than its sub-block", 0, {{50, 25}, {stored, 1}, {50, 25}, {coded, 1}, {plain, 3}, {1, 1}, {0, 12}, {51, 25}, {kEnd, 25}}, 0},
        {"ring prefix exactly its sub-block", 0, {{50, 25}, {stored, 1}, {50, 25}, {coded, 1}, {plain, 3}, {1, 1}, {0, 12}, {50, 25}, {kEnd, 25}}, 150},
        {"level 0 reads no long-range bit", 0, {{100, 25}, {coded, 1}, {plain, 3}, {0, 1}, {kEnd, 25}}, 100},
        {"level 1 reads a long-range bit", 1, {{100, 25}, {coded, 1}, {plain, 3}, {0, 1}, {0, 1}, {kEnd, 25}}, 100},
        {"level 1 without the bit misreads the end", 1, {{100, 25}, {coded, 1}, {plain, 3}, {0, 1}, {kEnd, 25}}, 0},
        {"level 2 long-range matches without a history", 2, {{100, 25}, {coded, 1}, {plain, 3}, {0, 1}, {1, 1}, {0, 1}, {0, 5}, {kEnd, 25}}, 0},
        {"level 1 stored sub-block has no long-range bit", 1, {{100, 25}, {stored, 1}, {kEnd, 25}}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBitWriter h;
        for (auto [v, w] : c.fields) h.writeBits(v, w);
        Dispatch d(c.level);
        const uint32_t m = d.run(h, input);
        EXPECT_EQ(m, c.length);
        if (m != 0) {
            EXPECT_TRUE(std::equal(input.begin(), input.begin() + std::min(m, 40u), d.out.begin()));
        }
    }
}

TEST(BlockDecoder, TypesWithoutDecoderFailTheBlock) {
    const auto input = bytesOf(100);
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 7u}) {
        SCOPED_TRACE(type);
        HeaderBitWriter h;
        h.writeBits(100, 25);
        h.writeBits(1, 1);
        h.writeBits(type, 3);
        h.writeBits(0, 1);
        for (int i = 0; i < 4; ++i) h.writeBits(0, 25);  // room for any type fields
        h.writeBits(kEnd, 25);
        Dispatch d;
        EXPECT_EQ(d.run(h, input), 0u);
    }
}

TEST(BlockDecoder, OutputNeverPassesTheBuffer) {
    // An LZP sub-block that expands 40 bytes into 70000 zeros, and a ring
    // copy of it: each fails once the buffer is too small, at every stage.
    const std::vector<uint8_t> zeros(70000, 0);
    const auto built = writer::buildBlock({{SubBlockRecipe::lzp(zeros), SubBlockRecipe::plain({1, 2}).withRing(0, 70000)}}, 0);
    ASSERT_LT(built.input.size(), 100u);
    for (uint32_t capacity : {69999u, 70000u, 140001u, 140002u}) {
        SCOPED_TRACE(capacity);
        Dispatch d;
        const uint32_t m = d.run(built.headerBits, built.input, capacity);
        EXPECT_EQ(m, capacity >= 140002u ? 140002u : 0u);
    }
    // A stored sub-block longer than the room left.
    HeaderBitWriter h;
    h.writeBits(100, 25);
    h.writeBits(0, 1);
    h.writeBits(kEnd, 25);
    Dispatch d;
    EXPECT_EQ(d.run(h, bytesOf(100), 99), 0u);
    EXPECT_EQ(d.run(h, bytesOf(100), 100), 100u);
}

TEST(BlockDecoder, RingRestartsWhenFull) {
    // 2050 one-byte plain sub-blocks: the ring restarted at sub-block 2048, so
    // its fill count is 2 and slot 1 holds sub-block 2049. Indices at or above
    // the fill count name nothing, even though older slots still hold data.
    std::vector<uint8_t> input(2050);
    std::iota(input.begin(), input.end(), 0);
    for (auto [index, valid] : {std::pair{0u, true}, {1u, true}, {2u, false}, {5u, false}}) {
        SCOPED_TRACE(index);
        HeaderBitWriter h;
        for (uint32_t i = 0; i < 2050; ++i) {
            h.writeBits(1, 25);
            h.writeBits(1, 1);
            h.writeBits(5, 3);
            h.writeBits(0, 1);
        }
        h.writeBits(0, 25);  // an empty sub-block whose output is a one-byte ring prefix
        h.writeBits(1, 1);
        h.writeBits(5, 3);
        h.writeBits(1, 1);
        h.writeBits(index, 12);
        h.writeBits(1, 25);
        h.writeBits(kEnd, 25);
        Dispatch d;
        ASSERT_EQ(d.run(h, input), valid ? 2051u : 0u);
        if (valid) {
            EXPECT_EQ(d.out[2050], static_cast<uint8_t>(2048 + index));
        }
    }

    // The writer mirrors the rule.
    BlockRecipe r;
    for (uint32_t i = 0; i < 2050; ++i) r.subBlocks.push_back(SubBlockRecipe::plain({static_cast<uint8_t>(i)}));
    r.subBlocks.push_back(SubBlockRecipe::plain({}).withRing(1, 1));
    const auto built = writer::buildBlock(r, 0);
    EXPECT_EQ(built.decoded.back(), static_cast<uint8_t>(2049));
    r.subBlocks.push_back(SubBlockRecipe::plain({}).withRing(5, 1));
    EXPECT_THROW(writer::buildBlock(r, 0), std::invalid_argument);
}

// Encoded sub-blocks: the encoder sees the output behind the ring prefix, and
// the side bytes of all sub-blocks are laid out for one backwards reader, the
// first sub-block's bytes read first.
TEST(BlockWriter, EncodedSubBlocksAndTheirSideBytes) {
    std::vector<std::vector<uint8_t>> seen;
    auto encoder = [&](uint8_t tag) {
        return [&seen, tag](std::span<const uint8_t> output) {
            seen.emplace_back(output.begin(), output.end());
            return writer::TypeEncoding{{output.begin(), output.end()}, {}, {tag, static_cast<uint8_t>(tag + 1)}};
        };
    };
    BlockRecipe r{{SubBlockRecipe::plain({1, 2, 3}), SubBlockRecipe::encoded(5, {7, 8}, encoder(0x10)).withRing(0, 2),
                   SubBlockRecipe::encoded(5, {9}, encoder(0x20))}};
    r.sideData = {0xAA};
    const auto built = writer::buildBlock(r, 1);
    EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{{7, 8}, {9}}));
    EXPECT_EQ(built.decoded, (std::vector<uint8_t>{1, 2, 3, 1, 2, 7, 8, 9}));
    EXPECT_EQ(built.side, (std::vector<uint8_t>{0x21, 0x20, 0x11, 0x10}));
    Dispatch d(1);
    ASSERT_EQ(d.run(built.headerBits, built.input), built.decoded.size());
    EXPECT_EQ(d.out, built.decoded);
}

std::vector<uint8_t> randomOf(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

SubBlockRecipe withLongRange(SubBlockRecipe sub, writer::LongRangeUse use, bool aligned, uint32_t minLength) {
    sub.longRange = {use, aligned, minLength};
    return sub;
}

// Blocks that repeat earlier blocks: the writer codes the repeats as records
// against its twin of the history, and both histories stay equal.
TEST(BlockDecoder, LongRangeMatchesAcrossBlocks) {
    using writer::LongRangeUse;
    const auto a = randomOf(20000, 1), b = randomOf(3000, 2), c = bytesOf(5000, 3), d = randomOf(900, 4);
    for (uint32_t level : {1u, 2u}) {
        SCOPED_TRACE(level);
        Dispatch dispatch(level, true);
        writer::LongRangeEncoder twin(level);
        const std::vector<BlockRecipe> blocks = {
            {{SubBlockRecipe::plain(a), SubBlockRecipe::stored(b), SubBlockRecipe::lzp(c)}},
            {{withLongRange(SubBlockRecipe::plain(a), LongRangeUse::always, false, 4),
              withLongRange(SubBlockRecipe::lzp(b), LongRangeUse::whereFound, true, 1),
              SubBlockRecipe::stored(c),
              withLongRange(SubBlockRecipe::plain(d), LongRangeUse::whereFound, false, 32),
              withLongRange(SubBlockRecipe::plain(c).withRing(1, 100), LongRangeUse::always, true, 32)}},
        };
        for (size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            const writer::BuiltBlock built = writer::buildBlock(blocks[i], level, &twin);
            ASSERT_EQ(dispatch.run(built.headerBits, built.input), built.decoded.size());
            EXPECT_EQ(dispatch.out, built.decoded);
            EXPECT_EQ(dispatch.history->writePos(), twin.history().writePos());
            EXPECT_TRUE(std::equal(dispatch.history->ring().begin(), dispatch.history->ring().end(),
                                   twin.history().ring().begin()));
            if (i == 1) {
                // The repeated sub-blocks shrink to a few records; d had nothing to match.
                EXPECT_LT(built.input.size(), d.size() + c.size() + 200);
            }
        }
        // Matches need room in the output: the copy of a is 20000 bytes.
        const writer::BuiltBlock again = writer::buildBlock(
            {{withLongRange(SubBlockRecipe::plain(a), LongRangeUse::always, false, 4)}}, level, &twin);
        ASSERT_LT(again.input.size(), 100u);
        EXPECT_EQ(dispatch.run(again.headerBits, again.input, 19999), 0u);
        EXPECT_EQ(dispatch.run(again.headerBits, again.input, 20000), 20000u);
    }
}

// The writer refuses long-range coding it cannot express.
TEST(BlockWriter, LongRangeNeedsAHistoryWithData) {
    using writer::LongRangeUse;
    const auto a = randomOf(500, 1);
    writer::LongRangeEncoder twin(1);
    const BlockRecipe always{{withLongRange(SubBlockRecipe::plain(a), LongRangeUse::always, false, 4)}};
    const BlockRecipe found{{withLongRange(SubBlockRecipe::plain(a), LongRangeUse::whereFound, false, 4)}};
    EXPECT_THROW(writer::buildBlock(always, 1, &twin), std::invalid_argument);  // empty history
    EXPECT_THROW(writer::buildBlock(always, 1), std::invalid_argument);         // no history
    EXPECT_THROW(writer::buildBlock(always, 0), std::invalid_argument);         // level 0
    EXPECT_THROW(writer::buildBlock(found, 2, &twin), std::invalid_argument);   // the other width
    EXPECT_NO_THROW(writer::buildBlock(found, 0));
    EXPECT_NO_THROW(writer::buildBlock(found, 1, &twin));  // nothing to find: flag 0, the block noted
    EXPECT_FALSE(twin.history().empty());
}

// The writer notes every sub-block with its type, as the dispatcher does: the
// output of an audio sub-block (type 1, here a custom one) is in the history
// at once, so the next sub-block of the same block can match it.
TEST(BlockWriter, AudioOutputEntersTheHistoryAtOnce) {
    using writer::LongRangeUse;
    const auto b = randomOf(3000, 7);
    for (uint32_t type : {1u, 5u}) {
        SCOPED_TRACE(type);
        SubBlockRecipe first;
        first.kind = writer::SubBlockKind::custom;
        first.type = type;
        first.input = {1, 2, 3};
        first.decoded = b;
        const BlockRecipe recipe{{first, withLongRange(SubBlockRecipe::plain(b), LongRangeUse::always, false, 4)}};
        writer::LongRangeEncoder twin(1);
        if (type != 1) {
            EXPECT_THROW(writer::buildBlock(recipe, 1, &twin), std::invalid_argument);  // nothing to match yet
            continue;
        }
        const writer::BuiltBlock built = writer::buildBlock(recipe, 1, &twin);
        const std::vector<uint8_t> coded(built.input.begin() + 3, built.input.end());
        EXPECT_LT(coded.size(), 40u);
        LongRangeHistory decoder(false, LongRangeHistory::kNarrowRingSize);
        decoder.noteOutput(b.data(), static_cast<uint32_t>(b.size()), type);
        decoder.configureMatches(4, false, 0);
        std::vector<uint8_t> out(b.size());
        EXPECT_EQ(decoder.expandMatches(coded.data(), static_cast<uint32_t>(coded.size()), out.data(),
                                        static_cast<uint32_t>(out.size())),
                  static_cast<int64_t>(b.size()));
        EXPECT_EQ(out, b);
    }
}

// The history takes each sub-block's own output; outputs adjacent in the
// block form one region, which a copied prefix interrupts.
TEST(BlockDecoder, AdjacentSubBlocksFormOneRegion) {
    const auto x = bytesOf(100, 1), y = bytesOf(100, 2);
    for (bool prefix : {false, true}) {
        SCOPED_TRACE(prefix ? "prefix between" : "adjacent");
        Dispatch d(1, true);
        writer::LongRangeEncoder twin(1);
        const BlockRecipe recipe{{SubBlockRecipe::plain(x),
                                  prefix ? SubBlockRecipe::plain(y).withRing(0, 3) : SubBlockRecipe::plain(y)}};
        const writer::BuiltBlock built = writer::buildBlock(recipe, 1, &twin);
        ASSERT_EQ(d.run(built.headerBits, built.input), built.decoded.size());
        EXPECT_EQ(d.history->empty(), prefix);
        EXPECT_EQ(twin.history().empty(), prefix);
        if (!prefix) {
            EXPECT_TRUE(std::equal(built.decoded.begin(), built.decoded.end(), d.history->ring().begin()));
        }
    }
}

TEST(BlockDecoder, LongRangeDamage) {
    const auto input = bytesOf(300);
    const uint32_t coded = 1, plain = 5;
    // A first block asking for matches: the history is still empty.
    HeaderBitWriter matches;
    for (auto [v, w] : std::vector<std::pair<uint32_t, uint32_t>>{
             {300, 25}, {coded, 1}, {plain, 3}, {0, 1}, {1, 1}, {0, 1}, {3, 5}, {kEnd, 25}})
        matches.writeBits(v, w);
    Dispatch d(1, true);
    EXPECT_EQ(d.run(matches, input), 0u);
    // A block that fails after noting a sub-block keeps nothing of it.
    HeaderBitWriter failing;
    for (auto [v, w] : std::vector<std::pair<uint32_t, uint32_t>>{
             {200, 25}, {coded, 1}, {plain, 3}, {0, 1}, {0, 1}, {101, 25}, {coded, 1}, {plain, 3}, {0, 1}, {0, 1}, {kEnd, 25}})
        failing.writeBits(v, w);
    EXPECT_EQ(d.run(failing, input), 0u);
    EXPECT_EQ(d.history->pendingCount(), 0u);
    EXPECT_TRUE(d.history->empty());
    // A history of the wrong width or at level 0 is refused.
    LongRangeHistory narrow(false, 4096);
    std::vector<uint32_t> scratch(kMaxBlock + 64);
    BitReader bits;
    EXPECT_THROW(BlockDecoder(scratch, 2, kMaxBlock, bits, &narrow), int);
    EXPECT_THROW(BlockDecoder(scratch, 0, kMaxBlock, bits, &narrow), int);
    EXPECT_NO_THROW(BlockDecoder(scratch, 1, kMaxBlock, bits, &narrow));
}

}  // namespace
}  // namespace unqbz
