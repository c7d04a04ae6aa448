#include "codec/block_decoder.h"
#include "support/dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "platform/construction_error.h"
#include "transforms/long_range.h"
#include "writer/codec/block_writer.h"
#include "writer/transforms/text_encoder.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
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

using test::Dispatch;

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

std::vector<uint8_t> textOf(const std::string& s) { return {s.begin(), s.end()}; }

// Text sub-blocks with the line-break step share the block's side data: each
// range decoder starts where the previous one stopped, across other
// sub-blocks and ring references.
TEST(BlockDecoder, TextSubBlocksShareTheSideData) {
    std::string prose;
    for (int i = 0; i < 60; ++i)
        prose += std::string("The Queen said that one of them was ") + (i % 3 ? "not " : "") + "there at all, and\n";
    const uint32_t breaks = TextTransform::kLineBreaks | TextTransform::kLineFeeds | TextTransform::kCapitals |
                            TextTransform::kDictionary;
    const uint32_t crLf = breaks | TextTransform::kCarriageReturns;
    std::string crLfProse;
    for (char c : prose) crLfProse += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        BlockRecipe r{{writer::textSubBlock(textOf(prose), breaks), SubBlockRecipe::plain(textOf("plain between")),
                       writer::textSubBlock(textOf(crLfProse), crLf),
                       writer::textSubBlock(textOf("no line breaks here\n"), TextTransform::kCapitals),
                       writer::textSubBlock(textOf(prose.substr(0, 500)), breaks).withRing(0, 40),
                       writer::textSubBlock(textOf("x"), breaks)}};
        r.sideData = {0xAA, 0xBB};  // read after the sub-blocks' bytes
        const auto built = writer::buildBlock(r, level);
        Dispatch d(level);
        std::vector<uint8_t> sideMemory = r.sideData;
        sideMemory.insert(sideMemory.end(), built.side.begin(), built.side.end());
        ASSERT_EQ(d.run(built.headerBits, built.input, kMaxBlock + 4160, sideMemory), built.decoded.size());
        EXPECT_EQ(d.out, built.decoded);
        EXPECT_EQ(d.sideReader.bytesLeft(), 2u);
        EXPECT_EQ(d.sideReader.readBits(8), 0xBBu);
    }
}

TEST(BlockDecoder, TextFailuresSayWhy) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint8_t> input;
        uint32_t capacity;
        SubBlockFailure failure;
    };
    const std::vector<Case> cases = {
        {"substitution table", 0x02, textOf("abc"), 1000, SubBlockFailure::unsupported},
        {"substitution with other steps", 0x46, textOf("abc"), 1000, SubBlockFailure::unsupported},
        {"dictionary beyond the output", 0x40, std::vector<uint8_t>(100, 0x80), 399, SubBlockFailure::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer::BlockRecipe r;
        SubBlockRecipe sub;
        sub.kind = writer::SubBlockKind::custom;
        sub.type = 4;
        sub.input = c.input;
        sub.fields = {{c.flags, 24}};
        r.subBlocks = {SubBlockRecipe::plain(textOf("first")), sub};
        const auto built = writer::buildBlock(r, 0);
        Dispatch d;
        EXPECT_EQ(d.run(built.headerBits, built.input, c.capacity), 0u);
        EXPECT_EQ(d.decoder.failure(), c.failure);
    }
    // Each block starts with the reason unknown: an unsupported block, then a damaged one.
    Dispatch d;
    HeaderBitWriter h;
    h.writeBits(3, 25);
    h.writeBits(1, 1);
    h.writeBits(4, 3);
    h.writeBits(0, 1);
    h.writeBits(0x02, 24);
    h.writeBits(kEnd, 25);
    EXPECT_EQ(d.run(h, textOf("abc")), 0u);
    EXPECT_EQ(d.decoder.failure(), SubBlockFailure::unsupported);
    h = HeaderBitWriter();
    h.writeBits(3, 25);
    h.writeBits(1, 1);
    h.writeBits(4, 3);
    h.writeBits(0, 1);
    EXPECT_EQ(d.run(h, textOf("abc")), 0u);  // header bits end inside the flags
    EXPECT_EQ(d.decoder.failure(), SubBlockFailure::damaged);
}

// 16-bit stereo samples: a tone on one channel and its echo on the other.
std::vector<uint8_t> stereoTone(size_t frames, uint32_t seed) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < frames; ++i) {
        const auto l = static_cast<int16_t>(((i * (seed + 40)) % 600) * 50 - 15000);
        const auto r = static_cast<int16_t>(l / 2 + static_cast<int16_t>(i % 7));
        for (int16_t v : {l, r}) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

// Audio sub-blocks share the block's side data, read one after another: two
// of them (around a plain one), a raw prefix, a ring prefix and, at model
// level 2, the word-LZP pass.
TEST(BlockDecoder, AudioSubBlocksShareTheSideData) {
    using writer::AudioLayout;
    std::vector<uint8_t> header(44, 'h');
    std::vector<uint8_t> first = header;
    const auto tone = stereoTone(3000, 1);
    first.insert(first.end(), tone.begin(), tone.end());
    const auto second = stereoTone(1201, 7);  // 4804 bytes
    std::vector<uint8_t> mono8(5003);
    for (size_t i = 0; i < mono8.size(); ++i) mono8[i] = static_cast<uint8_t>(128 + 100 * ((i / 50) % 2) - 50);
    std::vector<uint8_t> looped;  // a repeating loop: word LZP takes it
    for (int r = 0; r < 20; ++r) looped.insert(looped.end(), tone.begin(), tone.begin() + 1000);

    const uint32_t stereo16 = AudioDecoder::kSixteenBit | AudioDecoder::kStereo;
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        BlockRecipe r{{writer::audioSubBlock(first, AudioLayout{stereo16, 44}, level),
                       SubBlockRecipe::plain({1, 2, 3}),
                       writer::audioSubBlock(second, AudioLayout{stereo16, 0}, level).withRing(0, 10),
                       writer::audioSubBlock(mono8, AudioLayout{0, 3}, level)}};
        if (level == 2) r.subBlocks.push_back(writer::audioSubBlock(looped, AudioLayout{stereo16, 0, true}, level));
        const auto built = writer::buildBlock(r, level);
        Dispatch d(level);
        ASSERT_EQ(d.run(built), built.decoded.size());
        EXPECT_EQ(d.out, built.decoded);
        EXPECT_EQ(d.sideReader.bytesLeft(), 0u);
        // Every audio payload is its prefix, t bytes and the region length.
        EXPECT_EQ(built.input.size(), (44 + 4) + 3 + 4 + (3 + 4) + (level == 2 ? 4u : 0u));
    }
    // The loop codes shorter with word LZP than without.
    const auto plainLoop = writer::encodeAudio(looped, AudioLayout{stereo16, 0}, 2);
    const auto lzpLoop = writer::encodeAudio(looped, AudioLayout{stereo16, 0, true}, 2);
    EXPECT_LT(lzpLoop.side.size(), plainLoop.side.size() / 4);
}

// Hand-written fields around a real audio payload.
TEST(BlockDecoder, DamagedAudioSubBlocksFail) {
    const auto samples = stereoTone(500, 3);  // 2000 bytes, t = 0
    const uint32_t format = AudioDecoder::kSixteenBit | AudioDecoder::kStereo;
    struct Case {
        const char* name;
        uint32_t level;
        uint32_t rawLength;
        uint32_t inputLength;  // the sub-block's length field
        uint32_t lzpFlag;
        int sideTrim;          // side bytes removed from the far end
        uint32_t capacity;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"well formed", 1, 2, 6, 0, 0, kMaxBlock, true},
        {"word LZP flag at level 0", 0, 2, 6, 1, 0, kMaxBlock, false},
        {"word LZP flag at level 1", 1, 2, 6, 1, 0, kMaxBlock, false},
        {"prefix beyond the input", 1, 7, 6, 0, 0, kMaxBlock, false},
        {"payload without its region length", 1, 2, 5, 0, 0, kMaxBlock, false},
        {"region beyond the side data", 1, 2, 6, 0, 1, kMaxBlock, false},
        {"output beyond the buffer", 1, 2, 6, 0, 0, 2001, false},
        {"output exactly fills the buffer", 1, 2, 6, 0, 0, 2002, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = writer::encodeAudioStream(samples, format, c.level);
        std::vector<uint8_t> input = {0xAB, 0xCD};
        input.insert(input.end(), stream.payload.begin(), stream.payload.end());
        // The region in memory order, read backwards from its end.
        std::vector<uint8_t> side(stream.region.rbegin(), stream.region.rend() - c.sideTrim);
        HeaderBitWriter h;
        h.writeBits(c.inputLength, 25);
        h.writeBits(1, 1);
        h.writeBits(1, 3);  // audio
        h.writeBits(0, 1);  // no ring reference
        h.writeBits(format, 2);
        h.writeBits(c.rawLength, 6);
        h.writeBits(2000, 25);
        h.writeBits(c.lzpFlag, 1);
        if (c.level != 0) h.writeBits(0, 1);  // no long-range matches
        h.writeBits(kEnd, 25);
        Dispatch d(c.level);
        const uint32_t m = d.run(h, input, c.capacity, side);
        EXPECT_EQ(m, c.ok ? 2002u : 0u);
        if (c.ok) {
            EXPECT_EQ(d.out[0], 0xAB);
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), d.out.begin() + 2));
        }
    }
}

// Records of three bytes (a counter and a slowly rising value): every
// model level's filter delta codes them.
std::vector<uint8_t> threeByteRecords(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t record = i / 3;
        v[i] = static_cast<uint8_t>(i % 3 == 0 ? record : i % 3 == 1 ? record >> 8 : record / 7 + (record * 13) % 3);
    }
    return v;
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

std::vector<uint8_t> noiseBytes(size_t n) {
    std::mt19937 rng(5);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(BlockDecoder, FilteredSubBlocks) {
    const auto table = threeByteRecords(60000);
    const auto other = threeByteRecords(30000);
    const auto a = bytesOf(300, 3);
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        auto filtered = [&](const std::vector<uint8_t>& bytes, bool lzp) {
            auto r = writer::recordFilterRecipe(bytes, level, lzp);
            EXPECT_TRUE(r.has_value());
            return r ? std::move(*r) : SubBlockRecipe::plain(bytes);
        };
        // A filter that reports 0 but writes every byte: a valid sub-block.
        const std::vector<uint8_t> unfilterable = noiseBytes(12000);
        ASSERT_TRUE(writer::encodeFilterStage(unfilterable, level).complete);
        ASSERT_EQ(writer::encodeFilterStage(unfilterable, level).report, FilterReport::none);

        BlockRecipe r{{SubBlockRecipe::stored(a), filtered(table, false), filtered(other, true),
                       SubBlockRecipe::encoded(0, unfilterable, writer::recordFilterEncoder(level)),
                       filtered(table, false).withRing(1, 1000), SubBlockRecipe::encoded(0, {}, writer::recordFilterEncoder(level))}};
        const writer::BuiltBlock built = writer::buildBlock(r, level);
        ASSERT_EQ(built.decoded.size(), 300u + 60000 + 30000 + 12000 + 1000 + 60000);
        Dispatch d(level);
        ASSERT_EQ(d.run(built.headerBits, built.input), built.decoded.size());
        EXPECT_EQ(d.out, built.decoded);
        EXPECT_EQ(d.decoder.scratchOffset(), level == 2 ? 13u * 65536 : 0x40000u);
    }
}

// A filter that leaves output unwritten makes the block damaged; so does an
// output longer than the room left.
TEST(BlockDecoder, FilteredSubBlocksThatCannotBeDecoded) {
    auto typeZero = [](std::vector<uint8_t> input) {
        SubBlockRecipe r;
        r.kind = writer::SubBlockKind::custom;
        r.type = 0;
        r.decoded = input;  // what a complete decoding would give, unused here
        r.input = std::move(input);
        return r;
    };
    const std::vector<uint8_t> noise = noiseBytes(20000);
    struct Case {
        const char* name;
        uint32_t level;
        std::vector<uint8_t> input;
    };
    const std::vector<Case> cases = {
        {"delta filter, too short", 0, std::vector<uint8_t>(noise.begin(), noise.begin() + 9215)},
        {"delta filter gives up after its plain bytes", 0, noise},
        {"level 1, too short", 1, std::vector<uint8_t>(noise.begin(), noise.begin() + 11316)},
        {"level 2, too short", 2, std::vector<uint8_t>(noise.begin(), noise.begin() + 9843)},
        {"level 2, a few bytes", 2, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = writer::buildBlock({{SubBlockRecipe::stored({9, 9}), typeZero(c.input)}}, c.level);
        Dispatch d(c.level);
        EXPECT_EQ(d.run(built.headerBits, built.input), 0u);
    }

    const auto table = threeByteRecords(20000);
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        const auto built = writer::buildBlock({{*writer::recordFilterRecipe(table, level, false)}}, level);
        Dispatch d(level);
        EXPECT_EQ(d.run(built.headerBits, built.input, 19999), 0u);
        EXPECT_EQ(d.run(built.headerBits, built.input, 20000), 20000u);
        EXPECT_EQ(d.out, table);
    }
}

// Every header bit of a block with filtered sub-blocks flipped, and the
// header cut at every bit: the block decodes to something that fits or
// fails, never touching memory outside its buffers (sanitizer build).
TEST(BlockDecoder, DamagedFilteredHeaders) {
    const auto table = threeByteRecords(30000);
    for (uint32_t level : {0u, 2u}) {
        SCOPED_TRACE(level);
        const auto built = writer::buildBlock(
            {{*writer::recordFilterRecipe(table, level, true), *writer::recordFilterRecipe(table, level, false),
              SubBlockRecipe::plain({1, 2, 3}).withRing(0, 500)}},
            level);
        Dispatch d(level);
        const uint32_t capacity = static_cast<uint32_t>(built.decoded.size()) + 100;
        const uint32_t bits = built.headerBits.bitCount();
        for (uint32_t flip = 0; flip <= bits; ++flip) {
            std::vector<uint8_t> header = built.headerBits.bytes();
            if (flip < bits) header[flip / 8] ^= static_cast<uint8_t>(0x80 >> (flip % 8));
            HeaderBitWriter damaged;
            for (uint32_t i = 0; i < bits; ++i) damaged.writeBits((header[i / 8] >> (7 - i % 8)) & 1, 1);
            EXPECT_LE(d.run(damaged, built.input, capacity), capacity);
        }
        for (uint32_t cut = 1; cut < bits; ++cut) {
            HeaderBitWriter shortened;
            for (uint32_t i = 0; i < cut; ++i) shortened.writeBits((built.headerBits.bytes()[i / 8] >> (7 - i % 8)) & 1, 1);
            EXPECT_EQ(d.run(shortened, built.input, capacity), 0u);
        }
    }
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
    EXPECT_THROW(BlockDecoder(scratch, 2, kMaxBlock, bits, &narrow), ConstructionError);
    EXPECT_THROW(BlockDecoder(scratch, 0, kMaxBlock, bits, &narrow), ConstructionError);
    EXPECT_NO_THROW(BlockDecoder(scratch, 1, kMaxBlock, bits, &narrow));
}
}  // namespace
}  // namespace unqbz

namespace unqbz {
namespace {

// The history state that later blocks see.
void expectSameHistory(const LongRangeHistory& a, const LongRangeHistory& b) {
    EXPECT_EQ(a.writePos(), b.writePos());
    EXPECT_EQ(a.empty(), b.empty());
    EXPECT_EQ(a.addedSinceRebuild(), b.addedSinceRebuild());
    EXPECT_EQ(a.pendingCount(), b.pendingCount());
    EXPECT_TRUE(std::equal(a.ring().begin(), a.ring().end(), b.ring().begin()));
}

// One block through decodeSubBlocks on one dispatcher and through
// decodeAhead and finishAhead (or the walk again) on another, each with its
// own history: the same result, the same output, the same history after it.
// After a failure the second history is made the first's again (a failed
// block ends the run, so their states then never matter).
struct TwoWays {
    explicit TwoWays(uint32_t level) : walk(level, true), ahead(level, true) {}
    void check(const writer::HeaderBitWriter& header, const std::vector<uint8_t>& input, uint32_t capacity,
               const std::vector<uint8_t>& side, const char* what) {
        SCOPED_TRACE(what);
        const uint32_t m = walk.run(header, input, capacity, side);
        const uint32_t n = ahead.runAhead(header, input, capacity, side);
        ASSERT_EQ(n, m);
        EXPECT_TRUE(ahead.out == walk.out);
        if (m == 0) {
            EXPECT_EQ(ahead.decoder.failure(), walk.decoder.failure());
            *ahead.history = *walk.history;
        } else {
            expectSameHistory(*ahead.history, *walk.history);
        }
    }
    void check(const writer::BuiltBlock& built, const char* what, uint32_t capacity = Dispatch::kCapacity) {
        check(built.headerBits, built.input, capacity, built.side, what);
    }
    Dispatch walk;
    Dispatch ahead;
};

// Blocks whose sub-blocks follow, share a ring with and read the side data
// after long-range sub-blocks: audio whose output the next sub-block matches
// at once, text, LZP, stored, ring references to expanded sub-blocks.
TEST(BlockDecoder, AheadThenInOrderGivesTheWalksResult) {
    using writer::LongRangeUse;
    const auto a = randomOf(20000, 1), b = randomOf(3000, 2), c = bytesOf(5000, 3), d = randomOf(900, 4);
    const auto tone = stereoTone(1500, 5);
    const uint32_t stereo16 = AudioDecoder::kSixteenBit | AudioDecoder::kStereo;
    std::vector<uint8_t> prose;
    for (int i = 0; prose.size() < 6000; ++i) {
        const std::string line = "The Block " + std::to_string(i) + " of text, and more Text here.\n";
        prose.insert(prose.end(), line.begin(), line.end());
    }
    for (uint32_t level : {1u, 2u}) {
        SCOPED_TRACE(level);
        TwoWays two(level);
        writer::LongRangeEncoder twin(level);
        LongRangeHistory before = *two.walk.history;
        const std::vector<BlockRecipe> blocks = {
            {{SubBlockRecipe::plain(a), SubBlockRecipe::stored(b), SubBlockRecipe::lzp(c)}},
            {{withLongRange(SubBlockRecipe::plain(a), LongRangeUse::always, false, 4),
              withLongRange(SubBlockRecipe::lzp(b), LongRangeUse::whereFound, true, 1), SubBlockRecipe::stored(c),
              withLongRange(SubBlockRecipe::plain(d), LongRangeUse::whereFound, false, 32),
              withLongRange(SubBlockRecipe::plain(c).withRing(1, 100), LongRangeUse::always, true, 32),
              SubBlockRecipe::plain(d).withRing(0, 5000), SubBlockRecipe::lzp(b).withRing(4, 10)}},
            {{withLongRange(SubBlockRecipe::plain(b), LongRangeUse::always, false, 8),
              writer::audioSubBlock(tone, writer::AudioLayout{stereo16, 0}, level),
              withLongRange(SubBlockRecipe::plain(tone), LongRangeUse::always, false, 4),
              writer::textSubBlock(prose, writer::chooseTextFlags(prose)),
              writer::audioSubBlock(tone, writer::AudioLayout{stereo16, 0}, level).withRing(2, 64)}},
        };
        std::mt19937 gen(level);
        for (size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            const writer::BuiltBlock built = writer::buildBlock(blocks[i], level, &twin);
            *two.walk.history = before;
            *two.ahead.history = before;
            two.check(built, "as built");
            ASSERT_EQ(two.walk.out, built.decoded);
            if (i != 0) {
                EXPECT_EQ(two.ahead.ahead, AheadResult::complete);
            }
            // Damaged copies of it, the history as it was before it each time.
            const LongRangeHistory after = *two.walk.history;
            for (int k = 0; k < 150; ++k) {
                writer::BuiltBlock damaged = built;
                std::vector<uint8_t> header = damaged.headerBits.bytes();
                if (k % 2 == 0 || damaged.input.empty()) {
                    header[gen() % header.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
                } else {
                    damaged.input[gen() % damaged.input.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
                }
                // BitReader reads bytes most significant bit first: write them back that way.
                writer::HeaderBitWriter msbFirst;
                for (uint8_t byte : header)
                    for (int bit = 7; bit >= 0; --bit) msbFirst.writeBits((byte >> bit) & 1u, 1);
                *two.walk.history = before;
                *two.ahead.history = before;
                two.check(msbFirst, damaged.input, Dispatch::kCapacity, damaged.side, "damaged");
            }
            *two.walk.history = after;
            *two.ahead.history = after;
            before = after;
        }
    }
}

// Ahead, a sub-block behind a long-range one gets provisional room. The room
// it needed decides in the block's turn: too little there fails the block as
// the walk does, and when the provisional room was the smaller, the block is
// walked once more.
TEST(BlockDecoder, AheadRoomIsSettledInTheBlocksTurn) {
    using writer::LongRangeUse;
    const auto a = randomOf(20000, 1), c = bytesOf(5000, 3);
    // Literal escape pairs only: 9000 bytes of input that expand to 6000.
    std::vector<uint8_t> escapes;
    for (int i = 0; i < 3000; ++i) escapes.insert(escapes.end(), {3, 0xC5, 0});
    SubBlockRecipe shrinking = SubBlockRecipe::plain(escapes);
    shrinking.longRangeFlag = true;
    for (uint32_t level : {1u, 2u}) {
        SCOPED_TRACE(level);
        TwoWays two(level);
        writer::LongRangeEncoder twin(level);
        two.check(writer::buildBlock({{SubBlockRecipe::plain(a)}}, level, &twin), "history");
        const writer::BuiltBlock grows = writer::buildBlock(
            {{withLongRange(SubBlockRecipe::plain(a), LongRangeUse::always, false, 4), SubBlockRecipe::lzp(c)}}, level,
            &twin);
        const LongRangeHistory start = *two.walk.history;
        for (uint32_t capacity : {25000u, 24999u, 20000u}) {
            *two.walk.history = start;
            *two.ahead.history = start;
            two.check(grows, "a match grows the output", capacity);
            EXPECT_EQ(two.ahead.ahead, AheadResult::complete);
        }
        const writer::BuiltBlock shrinks =
            writer::buildBlock({{shrinking, SubBlockRecipe::lzp(c)}}, level, nullptr);
        *two.walk.history = start;
        const uint32_t whole = two.walk.run(shrinks);
        ASSERT_LT(whole, escapes.size() + c.size());
        // Ahead, the LZP output follows the 9000 unexpanded bytes.
        const auto provisional = static_cast<uint32_t>(escapes.size() + c.size());
        for (uint32_t capacity : {whole, whole - 1, provisional - 1, provisional}) {
            *two.walk.history = start;
            *two.ahead.history = start;
            two.check(shrinks, "escapes shrink the output", capacity);
            EXPECT_EQ(two.ahead.ahead, capacity < provisional ? AheadResult::again : AheadResult::complete);
        }
        // A ring reference longer than the expanded sub-block, within its input.
        const writer::BuiltBlock longPrefix =
            writer::buildBlock({{shrinking, SubBlockRecipe::plain(c).withRing(0, 7000)}}, level, nullptr);
        *two.walk.history = start;
        *two.ahead.history = start;
        two.check(longPrefix, "a prefix beyond the expanded output", Dispatch::kCapacity);
        EXPECT_EQ(two.walk.run(longPrefix), 0u);
    }
}

}  // namespace
}  // namespace unqbz
