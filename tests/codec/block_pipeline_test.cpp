/*
 * Decodes the same solid streams with one thread and with a BlockPipeline and requires equal
 * transcripts, then tests how decoding plans are sized. Seeded generators make the content,
 * SolidStreamWriter packs it, and a Stream carries the bytes together with the parameters that
 * setupOf later hands to the decoders. serial() and threaded() each read a whole byte buffer into
 * a Transcript, so one comparison covers a run. The damage test feeds both the same altered copy,
 * which makes the single-threaded run the reference even for broken input.
 */
#include "codec/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_source.h"
#include "support/block_transcript.h"
#include "transforms/audio_decoder.h"
#include "writer/codec/solid_writer.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/text_encoder.h"

namespace unqbz {
namespace {

using writer::BlockRecipe;
using writer::ChunkOptions;
using writer::LongRangeUse;
using writer::SolidStreamWriter;
using writer::SubBlockRecipe;
using Bytes = std::vector<uint8_t>;
using test::Transcript;
using test::transcriptOf;

// ------------------------------------------------------------------ content

Bytes prose(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ", "Archive ", "block ", "of ", "sorted ", "text, ", "and ", "Data\n"};
    std::mt19937 gen(seed);
    Bytes v;
    while (v.size() < n) {
        // The length test also sits in the inner loop, so the last word is cut short and the
        // result is exactly n bytes.
        for (const char* w = words[gen() % 8]; *w != 0 && v.size() < n; ++w) v.push_back(static_cast<uint8_t>(*w));
    }
    return v;
}

Bytes noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes v(n);
    // About one byte in seven may take any value and the others stay in 0..15, so the bytes are
    // irregular but unevenly spread. The draw that tests for 7 is separate from the draw that
    // gives the byte.
    for (auto& b : v) b = static_cast<uint8_t>(gen() % 7 == 0 ? gen() : gen() % 16);
    return v;
}

// Makes two interleaved 16-bit channels, low byte first, so a frame takes four bytes and 6000
// frames give 24000. Each channel is a square wave with a little noise; the first changes sign
// every 40 frames and the second every 41, so they drift apart.
Bytes tone(size_t frames, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            // At i = 40 the first channel has 40 / 40 = 1 and gives 9000 - 4500 = 4500 plus 0..63,
            // while the second has 40 / 41 = 0 and gives -4500 plus noise. The sum is computed in
            // size_t, where the negative case wraps; the cast to 16 bits brings the negative value
            // back.
            const auto s = static_cast<int16_t>(9000 * ((i / (40 + c)) % 2) - 4500 + static_cast<int>(gen() % 64));
            b.push_back(static_cast<uint8_t>(s));
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    return b;
}

SubBlockRecipe longRange(SubBlockRecipe sub, LongRangeUse use, bool aligned, uint32_t minLength) {
    sub.longRange = {use, aligned, minLength};
    return sub;
}

SubBlockRecipe text(Bytes bytes) {
    // The flags are chosen in a statement of their own because the next line moves the bytes away.
    // Inside one call the order of the two arguments would not be fixed.
    const uint32_t flags = writer::chooseTextFlags(bytes);
    return writer::textSubBlock(std::move(bytes), flags);
}

SubBlockRecipe audio(Bytes bytes, uint32_t level) {
    writer::AudioLayout layout;
    layout.format = AudioDecoder::kSixteenBit | AudioDecoder::kStereo;
    layout.wordLzp = level == 2;
    return writer::audioSubBlock(std::move(bytes), layout, level);
}

// The block parameters must be the ones the writer was given, since setupOf passes them on to the
// decoder. The stream builders fill this type by position, so the order of the fields matters.
struct Stream {
    std::string name;
    uint32_t blockSizeCode = 0;
    uint32_t level = 0;
    uint32_t dataCheck = 0;
    uint32_t blockCheck = 0;
    Bytes bytes;
};

// Blocks of every kind side by side: block LZP, stored payloads, text,
// audio, LZP and stored sub-blocks, ring references; at levels 1 and 2
// long-range matches against earlier blocks and against audio of the same
// block, with ring references and side data behind them.
Stream mixedStream(uint32_t level, uint32_t dataCheck, uint32_t blockCheck) {
    SolidStreamWriter w(0, level, dataCheck, blockCheck);
    const Bytes a = prose(60000, 1), b = noise(20000, 2), c = tone(6000, 3), d = prose(9000, 4);
    const bool lr = level != 0;
    // At level 0 the sub-block comes back unchanged, so one set of recipes serves every level and
    // only levels 1 and 2 ask for long-range matches.
    const auto maybe = [&](SubBlockRecipe sub, LongRangeUse use, bool aligned, uint32_t minLength) {
        return lr ? longRange(std::move(sub), use, aligned, minLength) : sub;
    };
    w.addBlock(BlockRecipe({SubBlockRecipe::plain(a), SubBlockRecipe::stored(b), audio(c, level)}));
    // Uses a and b again, so the long-range search has the content of the first block to find.
    w.addBlock(BlockRecipe({maybe(SubBlockRecipe::plain(a), LongRangeUse::always, false, 4),
                            maybe(SubBlockRecipe::lzp(b), LongRangeUse::whereFound, true, 2), text(d),
                            SubBlockRecipe::plain(d).withRing(0, 30000), SubBlockRecipe::stored(noise(3000, 5))},
                           1, 3));
    // The plain copy of c follows the audio sub-block made from the same bytes, which offers a
    // match inside the block itself.
    w.addBlock(BlockRecipe({audio(c, level), maybe(SubBlockRecipe::plain(c), LongRangeUse::always, false, 8),
                            text(prose(20000, 6)), audio(tone(2000, 7), level).withRing(1, 900)},
                           2, 1));
    // Six more blocks with 4 + k sub-blocks and a ring reference each, so they grow from five
    // sub-blocks to ten. The use of LZP, the alignment and the minimum match length vary with s
    // and k.
    for (uint32_t k = 0; k < 6; ++k) {
        std::vector<SubBlockRecipe> subs;
        for (uint32_t s = 0; s < 4 + k; ++s) {
            // s stays below 10, so the seeds 10 * k + s never repeat within this loop.
            Bytes piece = s % 2 == 0 ? prose(7000 + 1000 * s, 10 * k + s) : noise(5000, 10 * k + s);
            // Plants 20000 bytes of the first block's prose as a long match. The start moves by
            // 1000 per block; the furthest range, at k = 5, ends at 25000, well inside the 60000
            // bytes of a.
            if (s == 2) piece.insert(piece.end(), a.begin() + 1000 * k, a.begin() + 1000 * k + 20000);
            SubBlockRecipe sub = s % 3 == 1 ? SubBlockRecipe::lzp(piece) : SubBlockRecipe::plain(piece);
            subs.push_back(maybe(std::move(sub), LongRangeUse::whereFound, k % 2 == 1, 1 + k));
        }
        subs.push_back(SubBlockRecipe::plain(d).withRing(2, 700));
        w.addBlock(BlockRecipe(std::move(subs), k % 3, k, k == 4));
    }
    return {"mixed level " + std::to_string(level), 0, level, dataCheck, blockCheck, w.finish()};
}

// Large blocks: the inverse BWT is shared out.
Stream largeStream(uint32_t level) {
    SolidStreamWriter w(4, level, 2, 3);
    Bytes data = prose(7'000'000, 9);
    const Bytes b = noise(400000, 8);
    // The same 400000 bytes of noise go in at two places 3,000,000 bytes apart, giving the
    // long-range search a distant repeat at level 2. Both copies overwrite prose, so the total
    // length stays the same.
    std::copy(b.begin(), b.end(), data.begin() + 2'000'000);
    std::copy(b.begin(), b.end(), data.begin() + 5'000'000);
    ChunkOptions options;
    options.subBlockBytes = 700000;
    if (level != 0) options.longRange = {LongRangeUse::whereFound, false, 4};
    w.addBytes(data, options);
    return {"large level " + std::to_string(level), 4, level, 2, 3, w.finish()};
}

// Under ThreadSanitizer decoding takes some fifty times as long: fewer
// damaged copies, and one large stream (with the history) at two of the plans.
#if defined(__SANITIZE_THREAD__)
constexpr int kDamagedPerStream = 6;
constexpr bool kEveryLargeCase = false;
#else
// With three levels and two data checks this makes 240 damaged copies, and each of the five plans
// gets eight per stream. The smaller count of six still reaches every plan at least once.
constexpr int kDamagedPerStream = 40;
constexpr bool kEveryLargeCase = true;
#endif

// ------------------------------------------------------------------ runs

BlockSourceSetup setupOf(const Stream& s, uint32_t threads) {
    BlockSourceSetup setup;
    setup.maxBlock = SolidDecoder::maxBlockFor(s.blockSizeCode);
    setup.modelLevel = s.level;
    setup.dataCheckMethod = s.dataCheck;
    setup.blockCheckMethod = s.blockCheck;
    setup.threads = threads;
    return setup;
}

Transcript serial(const Stream& s, const Bytes& bytes) {
    // Declared before the source that reads from it, so it is destroyed after it. The same order
    // is kept in threaded().
    MemoryStream input;
    input.attach(bytes.data(), bytes.size());
    std::unique_ptr<BlockSource> source = openBlockSource(input, setupOf(s, 1));
    return transcriptOf(*source);
}

// Builds the pipeline directly from the given plan instead of going through openBlockSource, so
// the test decides the numbers of decoders and slots.
Transcript threaded(const Stream& s, const Bytes& bytes, const DecodingPlan& plan) {
    MemoryStream input;
    input.attach(bytes.data(), bytes.size());
    BlockPipeline source(input, setupOf(s, plan.threads), plan);
    return transcriptOf(source);
}

DecodingPlan plan(uint32_t threads, uint32_t decoders, uint32_t slots) {
    DecodingPlan p;
    p.threads = threads;
    p.decoders = decoders;
    p.slots = slots;
    return p;
}

// Threads, blocks decoded at once, blocks in flight: one decoder with the
// fewest slots up to more decoders than blocks, and slots for blocks parked
// until their turn in the history.
const std::vector<DecodingPlan>& plans() {
    // The order counts: when the large cases are reduced, only the odd positions run, which are
    // the plans with 3 and with 8 threads.
    static const std::vector<DecodingPlan> all = {plan(2, 1, 1), plan(3, 2, 4), plan(4, 3, 5), plan(8, 8, 10),
                                                  plan(4, 2, 6)};
    return all;
}

std::string planName(const DecodingPlan& p) {
    return std::to_string(p.threads) + " threads, " + std::to_string(p.decoders) + " decoders, " +
           std::to_string(p.slots) + " slots";
}

// Intact streams: every plan must reproduce the transcript of the single-threaded run.
TEST(BlockPipeline, GivesTheSingleThreadedResults) {
    std::vector<Stream> streams;
    for (uint32_t level = 0; level <= 2; ++level) streams.push_back(mixedStream(level, level == 1 ? 0 : 5, 2 + level));
    for (uint32_t level : {0u, 2u})
        if (kEveryLargeCase || level != 0) streams.push_back(largeStream(level));
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        const Transcript expected = serial(s, s.bytes);
        // The reference itself must end with 0 and show no differing digest. Otherwise two runs
        // that fail in the same way would compare equal and pass.
        ASSERT_EQ(expected.results.back(), 0);
        ASSERT_EQ(expected.end, 0);
        EXPECT_TRUE(std::none_of(expected.digestsDiffer.begin(), expected.digestsDiffer.end(), [](bool d) { return d; }));
        const bool large = s.blockSizeCode != 0;
        for (size_t k = 0; k < plans().size(); ++k) {
            if (large && !kEveryLargeCase && k % 2 == 0) continue;
            const DecodingPlan& p = plans()[k];
            SCOPED_TRACE(planName(p));
            EXPECT_TRUE(threaded(s, s.bytes, p) == expected);
        }
    }
}

// Damaged copies of the streams, without a data check so that damaged
// payloads reach the decoders, and with one: each run gives the results of
// the single-threaded decoder, up to the first block that fails.
TEST(BlockPipeline, DamagedStreamsGiveTheSingleThreadedResults) {
    // One generator serves all cases in turn, so adding or removing a draw changes the damage in
    // every later case. The traces name the damage and the plan to identify a failing case.
    std::mt19937 gen(0x7EAD5);
    size_t failing = 0, cases = 0;
    for (uint32_t level = 0; level <= 2; ++level) {
        for (uint32_t dataCheck : {0u, 2u}) {
            const Stream s = mixedStream(level, dataCheck, 2);
            SCOPED_TRACE(s.name + ", data check " + std::to_string(dataCheck));
            for (int k = 0; k < kDamagedPerStream; ++k) {
                Bytes b = s.bytes;
                // Gives a value from 0 to n - 1. n must not be 0, as n - 1 would wrap around.
                auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); };
                std::string what;
                switch (below(4)) {
                    case 0:
                        for (size_t f = 1 + below(3); f-- > 0;) {
                            // The value XORed in is 1..255 and never 0, so each flip changes its
                            // byte.
                            const size_t at = below(b.size());
                            b[at] ^= static_cast<uint8_t>(1 + below(255));
                            what += " flip " + std::to_string(at);
                        }
                        break;
                    case 1: {
                        // The run of 1 to 200 zeros is clipped at the end of the buffer: starting
                        // five bytes before the end, it covers at most five.
                        const size_t at = below(b.size()), n = std::min(b.size() - at, 1 + below(200));
                        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, 0);
                        what = "zero " + std::to_string(n) + " at " + std::to_string(at);
                        break;
                    }
                    case 2: {
                        const size_t at = below(b.size());
                        // The cut can fall at 0, so an empty input is possible here too.
                        b.resize(at);
                        what = "cut at " + std::to_string(at);
                        break;
                    }
                    default: {
                        // Bits flipped in a block's middle: payload, side data, headers.
                        const size_t at = b.size() / 4 + below(b.size() / 2);
                        // The position lies in the middle half of the stream; for 1000 bytes that
                        // is 250 to 749.
                        b[at] ^= static_cast<uint8_t>(1u << below(8));
                        what = "bit at " + std::to_string(at);
                    }
                }
                SCOPED_TRACE(what);
                // Decoded afresh from the damaged copy, so it does not matter whether the damage
                // is noticed, only that both decoders agree.
                const Transcript expected = serial(s, b);
                ++cases;
                if (expected.results.back() < 0) ++failing;
                const DecodingPlan& p = plans()[static_cast<size_t>(k) % plans().size()];
                SCOPED_TRACE(planName(p));
                EXPECT_TRUE(threaded(s, b, p) == expected);
            }
        }
    }
    // Most damage is found; some (a flipped byte in a stored block) is not.
    EXPECT_GT(failing, cases / 2);
}

// The pipeline stops where the caller stops: no block is asked for after a
// result <= 0, and the caller may stop early or wipe at any point.
TEST(BlockPipeline, TheCallerMayStopAtAnyBlock) {
    const Stream s = mixedStream(1, 2, 7);
    // The stream holds nine blocks, so even after four calls there are blocks left. Each round
    // then destroys the pipeline with work outstanding, with and without a wipe first, and passes
    // only if that returns.
    for (size_t stopAt : {size_t{0}, size_t{1}, size_t{4}}) {
        SCOPED_TRACE(stopAt);
        for (bool wipe : {false, true}) {
            MemoryStream input;
            input.attach(s.bytes.data(), s.bytes.size());
            BlockPipeline source(input, setupOf(s, 4), plan(4, 3, 5));
            source.keepSecret();
            ASSERT_EQ(source.begin(), 0);
            for (size_t k = 0; k < stopAt; ++k) {
                ASSERT_GT(source.decodeBlock(), 0);
                EXPECT_FALSE(source.blockDigestDiffers());
            }
            if (wipe) source.wipe();
        }
    }
}

// The default plan uses the machine's processors within a quarter of its
// memory; a count asked for is kept.
TEST(BlockPipeline, Plans) {
    const uint32_t maxBlock = SolidDecoder::maxBlockFor(62);
    const DecodingPlan one = planDecoding(maxBlock, 1, 1);
    EXPECT_EQ(one.threads, 1u);
    // Multiplied in 64 bits, since six times a large block size may not fit in 32.
    EXPECT_EQ(one.bufferBytes, 6 * uint64_t{maxBlock});
    const DecodingPlan asked = planDecoding(maxBlock, 1, 12);
    EXPECT_EQ(asked.threads, 12u);
    // The decoder count may depend on the machine's memory, so only ranges are checked here and
    // for the slots.
    EXPECT_GE(asked.decoders, 1u);
    EXPECT_LE(asked.decoders, 12u);
    EXPECT_GE(asked.slots, BlockPipeline::slotsFor(asked.decoders, true));
    EXPECT_LE(asked.slots, BlockPipeline::slotsFor(asked.decoders, true) + asked.decoders);
    EXPECT_EQ(planDecoding(maxBlock, 1, 1000).threads, kMaxThreads);
    // With 0 as the thread count the machine decides, so the checks below compare the plan's
    // fields with each other instead of with fixed numbers.
    const DecodingPlan byDefault = planDecoding(SolidDecoder::maxBlockFor(0), 0, 0);
    EXPECT_GE(byDefault.threads, 1u);
    if (byDefault.threads > 1) {
        EXPECT_EQ(byDefault.decoders, byDefault.threads);
    }
    EXPECT_EQ(byDefault.bufferBytes, decodingBufferBytes(SolidDecoder::maxBlockFor(0), byDefault.threads,
                                                         byDefault.decoders, byDefault.slots));
}

// The read-ahead (a slot per decoder) takes only the room the memory bound
// leaves once the decoders are planned.
TEST(BlockPipeline, ReadAheadTakesTheRoomLeft) {
    const uint32_t maxBlock = SolidDecoder::maxBlockFor(4);
    const uint64_t slot = BlockPipeline::slotBytes(maxBlock);
    for (uint32_t level : {0u, 2u}) {
        SCOPED_TRACE(level);
        const uint32_t base = BlockPipeline::slotsFor(8, level != 0);
        // The bytes needed by eight threads, eight decoders and the fewest slots; the bounds below
        // are set around this value.
        const uint64_t exact = decodingBufferBytes(maxBlock, 8, 8, base);
        struct Case {
            uint64_t bound;
            uint32_t decoders;
            uint32_t slots;
        };
        // Room for three slots and one byte more buys three slots, as the odd byte is not enough
        // for a fourth. Room for twenty still adds only eight, one for each decoder.
        const Case cases[] = {{UINT64_MAX, 8, base + 8}, {exact, 8, base}, {exact + 3 * slot + 1, 8, base + 3},
                              {exact + 20 * slot, 8, base + 8}};
        for (const Case& c : cases) {
            const DecodingPlan p = planDecodingWithin(maxBlock, level, 0, 8, c.bound);
            EXPECT_EQ(p.threads, 8u);
            EXPECT_EQ(p.decoders, c.decoders);
            EXPECT_EQ(p.slots, c.slots);
            EXPECT_EQ(p.bufferBytes, decodingBufferBytes(maxBlock, 8, p.decoders, p.slots));
            EXPECT_LE(p.bufferBytes, c.bound);
        }
        // Short of the room for eight decoders: fewer decode, as before.
        const DecodingPlan fewer = planDecodingWithin(maxBlock, level, 0, 8, exact - 1);
        EXPECT_LT(fewer.decoders, 8u);
        EXPECT_LE(fewer.bufferBytes, exact - 1);
        // One byte below the exact need already costs a decoder, and the thread count comes down
        // with it.
        EXPECT_EQ(fewer.threads, fewer.decoders);
    }
}

}  // namespace
}  // namespace unqbz
