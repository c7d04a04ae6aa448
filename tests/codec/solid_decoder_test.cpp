/*
 * Streams are built with SolidStreamWriter, decoded with SolidDecoder, and the result codes and
 * bytes are compared with what went in. Most tests go through decodeStream, which calls begin
 * once, decodeBlock until a result of 0 or less, then verifyEnd if the result was 0. Tests that
 * need the decoder's own state, such as the long-range history or the input position, drive that
 * sequence themselves. Valid streams come from addBlock or addBytes, while refused ones are made
 * by editing a frame between frameBlock and addFrame, or by flipping and cutting bytes of a
 * finished stream. The block size code, model level and check kinds are passed separately to
 * writer and decoder, so both sides have to be given matching values.
 */
#include "codec/solid_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "crypto/checksum.h"
#include "platform/construction_error.h"
#include "transforms/long_range.h"
#include "writer/codec/solid_writer.h"
#include "writer/transforms/text_encoder.h"
#include "writer/transforms/long_range_encoder.h"

namespace unqbz {
namespace {

using writer::BlockRecipe;
using writer::ChunkOptions;
using writer::SolidStreamWriter;
using writer::SubBlockKind;
using writer::SubBlockRecipe;

// Picks words with a seeded mt19937, whose sequence the C++ standard fixes, so the same n and seed
// give the same bytes on each run. The result is exactly n bytes long: the inner loop also tests
// the size, so the last word may be cut in the middle.
std::vector<uint8_t> sampleText(size_t n, uint32_t seed = 7) {
    static const char* words[] = {"the ", "solid ", "block ", "of ", "text ", "and ", "repeats ", "again, ", "\n"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[rng() % 9];
        while (*w && v.size() < n) v.push_back(static_cast<uint8_t>(*w++));
    }
    return v;
}

// A clean decode has last == 0 and end == 0. Since end keeps its -1 unless last is 0, a test that
// checks only end == 0 also proves that no block failed.
struct Decoded {
    std::vector<uint8_t> bytes;
    int32_t last = 0;  // the result that stopped the loop
    int end = -1;      // verifyEnd after a 0
};

// Decodes a whole stream the way the archive reader does, checking the block
// check digest that follows every block.
Decoded decodeStream(const std::vector<uint8_t>& stream, uint32_t blockSizeCode, uint32_t modelLevel,
                     uint32_t dataCheck, uint32_t blockCheck, bool headerOnly = false) {
    MemoryStream input;
    input.attach(stream.data(), stream.size());
    std::unique_ptr<Checksum> check = createChecksum(dataCheck);
    std::unique_ptr<Checksum> blockDigest = createChecksum(blockCheck);
    // The decoder gets the input and a raw pointer to the checksum, so both are declared before it
    // and are destroyed after it.
    SolidDecoder decoder(SolidDecoder::maxBlockFor(blockSizeCode), modelLevel, input, check.get());
    EXPECT_EQ(decoder.begin(), 0);
    Decoded result;
    for (;;) {
        result.last = decoder.decodeBlock(headerOnly);
        if (result.last <= 0) break;
        // In header-only mode a positive result is not an output length but a sum of the block's
        // lengths (see HeaderOnlyResult), so it must not be used to read from output().
        if (!headerOnly) result.bytes.insert(result.bytes.end(), decoder.output(), decoder.output() + result.last);
        // With no block digest there are no bytes between blocks to skip. Otherwise the digest has
        // to be read in header-only mode too, or the next decodeBlock would take digest bytes for
        // a length field. Only the comparison is left out there, as no block was decoded.
        if (blockDigest) {
            std::vector<uint8_t> stored(blockDigest->digestLength());
            input.read(stored.data(), static_cast<uint32_t>(stored.size()));
            if (!headerOnly) {
                blockDigest->reset();
                blockDigest->update(decoder.output(), static_cast<size_t>(result.last));
                const uint8_t* d = blockDigest->finish();
                EXPECT_TRUE(std::equal(stored.begin(), stored.end(), d));
            }
        }
    }
    // The end value follows the zero length directly, so verifyEnd is meaningful only when the
    // loop stopped at 0. After an error the input position is somewhere inside a block.
    if (result.last == 0) result.end = decoder.verifyEnd();
    return result;
}

TEST(SolidDecoder, CheckValue) {
    EXPECT_EQ(SolidDecoder::rev(1), 0x80000000u);
    EXPECT_EQ(SolidDecoder::rev(0x10), 0x08000000u);
    EXPECT_EQ(SolidDecoder::rev(0xB), 0xD0000000u);
    EXPECT_EQ(SolidDecoder::rev(0xD), 0xD0000000u);
    // This is the state for a stream without blocks at maxBlock 0xFFFFF; EmptyStreamAndEndValue
    // expects the same number as the stored end value.
    EXPECT_EQ(SolidDecoder::initialCheckState(0xFFFFF), 0x10FF7Fu);
    EXPECT_EQ(SolidDecoder::nextCheckState(0x10FF7F, 100, 0, 5), 0xA87F4064u);
    // Code 0 gives 1048575 bytes. Code 62 gives 33554431, or 0x1FFFFFF, one below the size that
    // ConstructionLimits expects to be refused.
    EXPECT_EQ(SolidDecoder::maxBlockFor(0), 0xFFFFFu);
    EXPECT_EQ(SolidDecoder::maxBlockFor(62), 33554431u);
}

TEST(SolidDecoder, EmptyStreamAndEndValue) {
    // 0x00, then the initial check value of maxBlock 0xFFFFF.
    const std::vector<uint8_t> stream = {0x00, 0x00, 0x10, 0xFF, 0x7F};
    // The first byte is a zero length, which ends the block loop. The other four are the end value
    // with its high byte first: 00 10 FF 7F is 0x10FF7F.
    EXPECT_EQ(decodeStream(stream, 0, 0, 0, 0).last, 0);
    EXPECT_EQ(decodeStream(stream, 0, 0, 0, 0).end, 0);
    // Only the last bit of the end value differs, so the block loop still ends cleanly and the
    // mismatch shows up in verifyEnd alone.
    EXPECT_EQ(decodeStream({0x00, 0x00, 0x10, 0xFF, 0x7E}, 0, 0, 0, 0).end, -1);
    EXPECT_EQ(decodeStream({0x00, 0x00, 0x10}, 0, 0, 0, 0).end, -1);  // end value cut short
    EXPECT_EQ(decodeStream({}, 0, 0, 0, 0).last, -2);                 // no length field at all
    // A writer that was given no blocks must produce the same five bytes, which ties the
    // hand-written stream to the encoder.
    EXPECT_EQ(SolidStreamWriter(0, 0, 0, 0).finish(), stream);
}

TEST(SolidDecoder, LengthFieldForms) {
    // The top two bits of the first byte give the field's width: 00 for one byte, 01 for two, 10
    // for three and 11 for four. The remaining bits hold the length, high byte first. The entries
    // sit on both sides of each change of width: 16383 is 0x3FFF and fits in 14 bits as 7F FF,
    // while 16384 is 0x4000 and needs the three-byte form 80 40 00.
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> forms = {
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {16383, {0x7F, 0xFF}},
        {16384, {0x80, 0x40, 0x00}},
        {4194303, {0xBF, 0xFF, 0xFF}},
        {4194304, {0xC0, 0x40, 0x00, 0x00}},
    };
    for (const auto& [n, bytes] : forms) {
        SCOPED_TRACE(n);
        EXPECT_EQ(writer::encodeBlockLength(n), bytes);
        if (n > 0xFFFFF) {
            // Beyond maxBlock: -2 right after the length field, before the header.
            std::vector<uint8_t> stream = bytes;
            // A marker behind the length field. Reading it back afterwards proves that the refused
            // block consumed the length field and nothing more.
            stream.push_back(0xA5);
            MemoryStream input;
            input.attach(stream.data(), stream.size());
            SolidDecoder decoder(0xFFFFF, 0, input, nullptr);
            ASSERT_EQ(decoder.begin(), 0);
            EXPECT_EQ(decoder.decodeBlock(false), -2);
            EXPECT_EQ(input.readByte(), 0xA5);
        } else {
            // A stored block of exactly n bytes round-trips.
            SolidStreamWriter w(0, 0, 2, 0);
            const auto data = sampleText(n);
            w.addBlock({{SubBlockRecipe::stored(data)}, 0, 0, true, {}});
            std::vector<uint8_t> stream = w.finish();
            // The stream opens with the length field of its first block, so its first bytes must
            // equal the table entry.
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stream.begin()));
            const Decoded d = decodeStream(stream, 0, 0, 2, 0);
            EXPECT_EQ(d.end, 0);
            EXPECT_EQ(d.bytes, data);
        }
    }
    // n = maxBlock + 1 is refused, maxBlock itself is a length.
    EXPECT_EQ(writer::encodeBlockLength(0x100000), (std::vector<uint8_t>{0x90, 0x00, 0x00}));
}

TEST(SolidDecoder, RoundTrips) {
    struct Case {
        const char* name;
        uint32_t level, dataCheck, blockCheck;
        ChunkOptions options;
    };
    const std::vector<Case> cases = {
        {"plain, coded payload", 0, 2, 2, {SubBlockKind::plain, 3000, 0, 0, 0, false, {}}},
        {"stored sub-blocks, stored payload", 1, 5, 6, {SubBlockKind::stored, 2500, 700, 0, 0, true, {}}},
        {"lzp sub-blocks", 2, 7, 0, {SubBlockKind::lzp, 4000, 1000, 0, 0, false, {}}},
        {"block lzp mode 1", 1, 1, 3, {SubBlockKind::plain, 5000, 0, 1, 0, false, {}}},
        {"block lzp mode 2", 0, 0, 2, {SubBlockKind::lzp, 6000, 1500, 2, 3, false, {}}},
        {"block lzp mode 2, stored payload", 2, 4, 0, {SubBlockKind::plain, 6000, 0, 2, 0, true, {}}},
    };
    // More than twice the largest block size in the table, so each case produces several blocks
    // and the check value has to be carried from one to the next.
    const auto data = sampleText(14000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolidStreamWriter w(0, c.level, c.dataCheck, c.blockCheck);
        w.addBytes(data, c.options);
        const auto stream = w.finish();
        const Decoded d = decodeStream(stream, 0, c.level, c.dataCheck, c.blockCheck);
        EXPECT_EQ(d.last, 0);
        EXPECT_EQ(d.end, 0);
        EXPECT_EQ(d.bytes, data);
        // headerOnly reads every block, keeps the check value and verifies the digests.
        const Decoded h = decodeStream(stream, 0, c.level, c.dataCheck, c.blockCheck, true);
        EXPECT_EQ(h.last, 0);
        EXPECT_EQ(h.end, 0);
    }
}

TEST(SolidDecoder, MixedBlocksWithRingReferencesAndSideData) {
    // Three blocks in one stream, each with a different block LZP mode, so state left behind by
    // one block would disturb the next. The last one has no side data and follows a block with
    // 2000 bytes of it.
    SolidStreamWriter w(0, 1, 7, 2);
    const auto a = sampleText(900, 1), b = sampleText(3000, 2);
    w.addBlock({{SubBlockRecipe::stored(a), SubBlockRecipe::lzp(b).withRing(0, 10), SubBlockRecipe::plain(a).withRing(1, 400)},
                1, 0, false, {1, 2, 3, 4, 5}});
    w.addBlock({{SubBlockRecipe::plain(b), SubBlockRecipe::stored(a)}, 2, 15, true, std::vector<uint8_t>(2000, 0x5A)});
    w.addBlock({{SubBlockRecipe::lzp(a)}, 0, 0, false, {}});
    const auto stream = w.finish();
    const Decoded d = decodeStream(stream, 0, 1, 7, 2);
    EXPECT_EQ(d.end, 0);
    // The content is defined by the recipes and not by one input buffer, so the expected bytes are
    // the ones the writer recorded.
    EXPECT_EQ(d.bytes, w.decoded());
}

// Text sub-blocks with range-coded line breaks: their side bytes sit behind
// the block's own side data, also when block LZP moves the block.
TEST(SolidDecoder, TextSubBlocksWithSideData) {
    std::string prose;
    for (int i = 0; i < 400; ++i) prose += "Alice was beginning to get very tired of sitting by her sister on the bank,\r\n";
    const std::vector<uint8_t> bytes(prose.begin(), prose.end());
    const uint32_t flags = writer::chooseTextFlags(bytes);
    // The test depends on this flag being chosen for prose with CR LF line ends. Without it the
    // sub-blocks would not exercise the side bytes, and the test could pass without covering its
    // subject.
    ASSERT_NE(flags & 0x08, 0u);
    for (uint32_t lzpMode : {0u, 1u, 2u}) {
        SCOPED_TRACE(lzpMode);
        SolidStreamWriter w(0, 1, 2, 2);
        // Two text sub-blocks of different length stand around a plain one, so the decoder must
        // find the second one's side bytes after the first one's, and both after the block's own
        // three. Mode 2 is also combined with a stored payload.
        w.addBlock({{writer::textSubBlock(bytes, flags), SubBlockRecipe::plain(sampleText(500)),
                     writer::textSubBlock(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3000), flags)},
                    lzpMode, 2, lzpMode == 2, {7, 7, 7}});
        // This block sets no side data of its own, so the text sub-block's side bytes have nothing
        // in front of them.
        w.addBlock({{writer::textSubBlock(bytes, flags)}});
        const Decoded d = decodeStream(w.finish(), 0, 1, 2, 2);
        EXPECT_EQ(d.end, 0);
        EXPECT_TRUE(d.bytes == w.decoded());
    }
}

// Log lines with varying fields, so that long repeats are found in earlier
// blocks but not everywhere.
std::vector<uint8_t> logLines(size_t n, uint32_t seed) {
    static const char* paths[] = {"/api/items/", "/api/users/", "/static/app.js?v=", "/health", "/api/orders/"};
    static const char* levels[] = {"INFO", "WARN", "INFO", "DEBUG"};
    std::mt19937 gen(seed);
    // mt19937 returns uint_fast32_t, which is 64 bits wide on some platforms. Narrowing it here
    // keeps the variadic snprintf arguments in step with %u.
    auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
    std::vector<uint8_t> v;
    char line[160];
    for (uint32_t i = 0; v.size() < n; ++i) {
        const int len = std::snprintf(line, sizeof line, "2009-02-28 15:%02u:%02u.%03u [worker-%u] %s GET %s%u took %u ms\n",
                                      (i / 6000) % 60, (i / 100) % 60, rng() % 1000, rng() % 8, levels[rng() % 4],
                                      paths[rng() % 5], rng() % 5000, rng() % 300);
        v.insert(v.end(), line, line + len);
    }
    // The loop stops after a whole line and may overshoot n by part of one, so the last line is
    // cut here.
    v.resize(n);
    return v;
}

// The history spans blocks: level 1 at the smallest block size, with enough
// data to wrap the ring and to rebuild the table, both sides agreeing.
TEST(SolidDecoder, LongRangeHistorySpansBlocks) {
    struct Case {
        uint32_t level;
        size_t bytes;
        bool aligned;
        size_t saving;  // at least this much smaller than without the matches
    };
    // The level 2 case has room for just the first repeat, which ends exactly at 1500000; the
    // level 1 case takes all three.
    for (const Case& c : {Case{1, 5200000, false, 30000}, Case{2, 1500000, true, 10000}}) {
        SCOPED_TRACE(c.level);
        std::vector<uint8_t> data = logLines(c.bytes, 3);
        // Exact repeats of earlier stretches, one and a few blocks back.
        for (size_t at : {size_t{1300000}, size_t{2700000}, size_t{4100000}}) {
            // Each repeat copies 200000 bytes from 1100000 bytes earlier. With 900000-byte blocks,
            // the stretch at 200000 in block 0 reappears at 1300000 in block 1, and the one at
            // 1600000 in block 1 reappears at 2700000 in block 3. A match therefore has to reach
            // into data of an earlier block.
            if (at + 200000 > data.size()) break;
            std::copy(data.begin() + static_cast<std::ptrdiff_t>(at - 1100000),
                      data.begin() + static_cast<std::ptrdiff_t>(at - 900000), data.begin() + static_cast<std::ptrdiff_t>(at));
        }
        SolidStreamWriter w(0, c.level, 2, 0);
        ChunkOptions options;
        options.blockBytes = 900000;
        options.subBlockBytes = 300000;
        options.longRange = {writer::LongRangeUse::whereFound, c.aligned, 4};
        w.addBytes(data, options);
        const auto stream = w.finish();

        MemoryStream input;
        input.attach(stream.data(), stream.size());
        std::unique_ptr<Checksum> check = createChecksum(2);
        SolidDecoder decoder(SolidDecoder::maxBlockFor(0), c.level, input, check.get());
        ASSERT_EQ(decoder.begin(), 0);
        const LongRangeHistory& history = *decoder.blockDecoder().history();
        std::vector<uint8_t> decoded;
        uint32_t wraps = 0, rebuilds = 0, lastWritePos = 0, lastAdded = 0;
        int32_t n;
        // The stream has no block digests, so decodeBlock can be called again without reading
        // anything in between.
        while ((n = decoder.decodeBlock(false)) > 0) {
            decoded.insert(decoded.end(), decoder.output(), decoder.output() + n);
            // A write position lower than after the previous block means that the ring wrapped,
            // and a lower added count means that the table was rebuilt. Both are sampled once per
            // block, so a block adds at most one to each counter.
            wraps += history.writePos() < lastWritePos ? 1 : 0;
            rebuilds += history.addedSinceRebuild() < lastAdded ? 1 : 0;
            lastWritePos = history.writePos();
            lastAdded = history.addedSinceRebuild();
        }
        ASSERT_EQ(n, 0);
        EXPECT_EQ(decoder.verifyEnd(), 0);
        EXPECT_TRUE(decoded == data);
        // The writer keeps a history of its own. Matches refer to positions in it, so the two must
        // end with the same write position and ring contents; if they drifted apart, later matches
        // would copy different bytes.
        const LongRangeHistory& twin = w.longRangeHistory()->history();
        EXPECT_EQ(history.writePos(), twin.writePos());
        EXPECT_TRUE(std::equal(history.ring().begin(), history.ring().end(), twin.ring().begin()));
        if (c.level == 1) {
            EXPECT_GE(wraps, 2u);
            EXPECT_EQ(rebuilds, 1u);
        }
        // The repeats cost next to nothing.
        SolidStreamWriter plain(0, c.level, 2, 0);
        // The same data and block sizes without long-range matches, so the difference in size
        // comes from the matches alone.
        options.longRange = {};
        plain.addBytes(data, options);
        EXPECT_LT(stream.size() + c.saving, plain.finish().size());
        // wipe zeroes the ring.
        decoder.wipe();
        EXPECT_TRUE(std::all_of(history.ring().begin(), history.ring().begin() + history.ringSize(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(SolidDecoder, HeaderOnlyResult) {
    SolidStreamWriter w(0, 0, 2, 0);
    // The frame is built separately from being written, because the test needs its length fields
    // to work out the expected result.
    const writer::BlockFrame f = w.frameBlock({{SubBlockRecipe::plain(sampleText(3000))}, 0, 0, false, {9, 9, 9}});
    w.addFrame(f);
    const auto stream = w.finish();
    MemoryStream input;
    input.attach(stream.data(), stream.size());
    auto check = createChecksum(2);
    SolidDecoder decoder(0xFFFFF, 0, input, check.get());
    ASSERT_EQ(decoder.begin(), 0);
    // In header-only mode the result is the sum of the block length, the payload length and the
    // side length, not the number of decoded bytes.
    EXPECT_EQ(decoder.decodeBlock(true), static_cast<int32_t>(f.n + f.payloadLength + f.sideLength));
    // Getting 0 here shows that the header-only call moved past the whole block, payload and side
    // data included.
    EXPECT_EQ(decoder.decodeBlock(true), 0);
    EXPECT_EQ(decoder.verifyEnd(), 0);
}

// Streams that break the framing's limits, made by changing one field of a
// valid frame.
TEST(SolidDecoder, CraftedStreamsAreRefused) {
    const auto text = sampleText(3000);
    struct Case {
        const char* name;
        uint32_t blockSizeCode;
        BlockRecipe recipe;
        // A plain function pointer, which only lambdas without captures convert to. That is why
        // maxBlock is handed in as an argument.
        void (*edit)(writer::BlockFrame&, uint32_t maxBlock);
        // A positive value is the number of bytes the whole stream must decode to, with a clean
        // end. Anything else is the exact result that must stop the loop.
        int32_t expect;
        bool headerOnlyToo;
    };
    // Two million zeros are more than maxBlock (1048575), but LZP shrinks them enough for the
    // block to be framed. The limit is therefore crossed only when the decoder expands them.
    const std::vector<uint8_t> bigZeros(2'000'000, 0);
    // 1047575 zeros. With 1000 side bytes the total is exactly maxBlock and is accepted; with 1001
    // it is one too many and is refused.
    const std::vector<uint8_t> nearlyFull(0xFFFFF - 1000, 0);
    SubBlockRecipe substitutionText;
    substitutionText.kind = SubBlockKind::custom;
    substitutionText.type = 4;
    substitutionText.input = {'a', 'b', 'c'};
    substitutionText.fields = {{0x02, 24}};
    // In this table -2 stands for lengths or output beyond a limit and for a payload that runs
    // out, -3 for a digest mismatch, -4 for a primary that is not below n, and -5 for failures in
    // the sub-block stage. Several limits are tested as pairs, one value at the limit and one just
    // past it. headerOnlyToo is set where the lengths or the digest alone reveal the problem,
    // since that mode does not decode the payload.
    const std::vector<Case> cases = {
        {"valid", 0, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame&, uint32_t) {}, 3000, false},
        {"digest mismatch", 0, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t) { f.corruptDigest = true; }, -3, true},
        {"side data changed after digest", 0, {{SubBlockRecipe::plain(text)}, 0, 0, false, {1, 2}}, [](writer::BlockFrame& f, uint32_t) { f.side[0] ^= 1; f.corruptDigest = true; }, -3, true},
        {"payload beyond its buffer", 1, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t m) { f.payloadLength = m + 4161; }, -2, true},
        {"payload at its buffer's end", 1, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t m) { f.payloadLength = m + 4160; }, -2, false},
        {"side data beyond maxBlock", 1, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t m) { f.sideLength = m + 1; }, -2, true},
        {"n + side beyond maxBlock", 0, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t m) { f.sideLength = m - f.n + 1; f.side.assign(f.sideLength, 0); }, -2, true},
        {"stored n + side beyond maxBlock", 0, {{SubBlockRecipe::plain(text)}, 0, 0, true}, [](writer::BlockFrame& f, uint32_t m) { f.sideLength = m - f.n + 1; f.side.assign(f.sideLength, 0); }, -2, true},
        {"n + side exactly maxBlock", 0, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t m) { f.sideLength = m - f.n; f.side.assign(f.sideLength, 0); }, 3000, false},
        {"primary not below n", 0, {{SubBlockRecipe::plain(sampleText(20000))}}, [](writer::BlockFrame& f, uint32_t) { f.primary = f.n; }, -4, false},
        {"payload cut short", 0, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t) { f.payload.resize(f.payload.size() / 2); f.payloadLength = static_cast<uint32_t>(f.payload.size()); }, -2, false},
        {"block lzp output beyond the buffer", 0, {{SubBlockRecipe::stored(bigZeros)}, 1}, [](writer::BlockFrame&, uint32_t) {}, -2, false},
        {"block lzp output plus side beyond maxBlock", 0, {{SubBlockRecipe::stored(nearlyFull)}, 1, 0, false, std::vector<uint8_t>(1001, 7)}, [](writer::BlockFrame&, uint32_t) {}, -2, false},
        {"block lzp output plus side at maxBlock", 0, {{SubBlockRecipe::stored(nearlyFull)}, 1, 0, false, std::vector<uint8_t>(1000, 7)}, [](writer::BlockFrame&, uint32_t) {}, 0xFFFFF - 1000, false},
        {"sub-block lzp output beyond the buffer", 0, {{SubBlockRecipe::lzp(bigZeros)}}, [](writer::BlockFrame&, uint32_t) {}, -5, false},
        {"header bits cut", 0, {{SubBlockRecipe::plain(text)}}, [](writer::BlockFrame& f, uint32_t) { f.headerBitCount -= 1; }, -5, false},
        {"text with the substitution table", 0, {{SubBlockRecipe::plain(text), substitutionText}}, [](writer::BlockFrame&, uint32_t) {}, SolidDecoder::kUnsupported, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolidStreamWriter w(c.blockSizeCode, 0, 2, 0);
        writer::BlockFrame f = w.frameBlock(c.recipe);
        // The edit has to happen between framing and writing. A frame keeps its lengths apart from
        // its data, so a length can be made to disagree with the bytes that follow.
        c.edit(f, w.maxBlock());
        w.addFrame(f);
        const auto stream = w.finish();
        const Decoded d = decodeStream(stream, c.blockSizeCode, 0, 2, 0);
        if (c.expect > 0) {
            EXPECT_EQ(d.bytes.size(), static_cast<size_t>(c.expect));
            EXPECT_EQ(d.last, 0);
            EXPECT_EQ(d.end, 0);
        } else {
            EXPECT_EQ(d.last, c.expect);
        }
        if (c.headerOnlyToo) {
            EXPECT_EQ(decodeStream(stream, c.blockSizeCode, 0, 2, 0, true).last, c.expect);
        }
    }
}

TEST(SolidDecoder, ConstructionLimits) {
    MemoryStream input;
    // The smallest accepted maxBlock is 0xFFFC0, so this is one below it. The largest is below
    // 0x2000000, and level 3 is one above the levels 0 to 2 used elsewhere.
    EXPECT_THROW(SolidDecoder(0xFFFBF, 0, input, nullptr), ConstructionError);
    EXPECT_THROW(SolidDecoder(0xFFFFF, 3, input, nullptr), ConstructionError);
    EXPECT_THROW(SolidDecoder(0x2000000, 0, input, nullptr), ConstructionError);
    EXPECT_NO_THROW(SolidDecoder(0xFFFC0, 0, input, nullptr));
}

// A damaged range-coder state is sticky: after one -2 every later block fails.
TEST(SolidDecoder, DamagedStreamsNeverCrash) {
    SolidStreamWriter w(0, 1, 2, 0);
    const auto a = sampleText(2500, 3);
    w.addBlock({{SubBlockRecipe::stored(a), SubBlockRecipe::lzp(a).withRing(0, 50), SubBlockRecipe::plain(a)}, 1, 0, false, {4, 5, 6}});
    w.addBlock({{SubBlockRecipe::lzp(a)}, 2, 2, true, {}});
    w.addBlock({{SubBlockRecipe::plain(a)}, 0, 0, false, std::vector<uint8_t>(100, 1)});
    const auto valid = w.finish();
    // The undamaged stream has to decode cleanly, otherwise the rounds below would say nothing
    // about the damage.
    ASSERT_EQ(decodeStream(valid, 0, 1, 2, 0).end, 0);

    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> s = valid;
        if (round % 4 == 3) {
            // Every fourth round cuts the stream to between 0 and size - 1 bytes, so it can end
            // inside any field or be empty.
            s.resize(rng() % s.size());
        } else {
            const int flips = 1 + static_cast<int>(rng() % 4);
            // Each flip changes one bit. Two flips can hit the same bit and cancel out, which
            // leaves the stream valid.
            for (int k = 0; k < flips; ++k) s[rng() % s.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        // With and without a data check (without one, damage reaches every stage).
        for (uint32_t check : {0u, 2u}) {
            // round % 3 runs through all model levels, though the stream was written at level 1,
            // so the decoder also meets data that does not fit its model.
            const Decoded d = decodeStream(s, 0, round % 3, check, 0);
            // A result of 0 is allowed, because the damage may have cancelled out or touched only
            // the end value. decodeStream returns only once the result is 0 or less, so reaching
            // this line already shows that the decoder stopped.
            EXPECT_LE(d.last, 0);
        }
    }
}

}  // namespace
}  // namespace unqbz
