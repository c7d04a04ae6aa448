// Writer-made whole archives for the archive seeds: every sub-block type,
// block LZP, stored payloads, ring references and long-range matches at each
// model level; every check method; both name alphabets; small and large
// block sizes. Most use no data check and no block check, so that a changed
// byte reaches the decoders instead of failing a digest first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sample_data.h"
#include "transforms/audio_decoder.h"
#include "transforms/text_transform.h"
#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
#include "writer/transforms/text_encoder.h"
#include "writer/transforms/x86_encoder.h"

namespace archive_samples {

using Bytes = std::vector<uint8_t>;
using unqbz::writer::ArchiveLayout;
using unqbz::writer::BlockRecipe;
using unqbz::writer::SubBlockRecipe;

// The seed writers use name as the file name, so two samples with the same name would overwrite
// each other.
struct Sample {
    std::string name;
    Bytes bytes;
};

// Draws fragments from a seeded generator and cuts the last one off mid-word, so the result is
// exactly n bytes long. The output sequence of mt19937 is fixed by the standard, and plain rng() %
// 9 avoids library distributions, whose results may differ between implementations. The same n and
// seed therefore reproduce the same bytes.
inline Bytes words(size_t n, uint32_t seed) {
    static const char* list[] = {"alpha ", "beta ", "gamma ", "delta ", "\n", "alphabet ", "{}", "The ", "Queen. "};
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n)
        for (const char* w = list[rng() % 9]; *w && v.size() < n; ++w) v.push_back(static_cast<uint8_t>(*w));
    return v;
}

// Twelve nearly equal sentences with CRLF line ends. Only sentences 0, 4 and 8 contain "not ", so
// long repeats are broken at regular places.
inline Bytes prose() {
    std::string s;
    for (int i = 0; i < 12; ++i)
        s += std::string("The Rabbit said that all of them were ") + (i % 4 ? "" : "not ") +
             "there when she came out, which was odd.\r\n";
    return {s.begin(), s.end()};
}

// A sine of amplitude 60 with a period of about 209 bytes. Negative samples wrap to two's
// complement, so -60 is stored as 196. With noisy set, 0 to 4 is added to each byte.
inline Bytes tone(size_t n, bool noisy) {
    std::mt19937 rng(7);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(std::lround(60 * std::sin(i * 0.03)) + (noisy ? rng() % 5 : 0));
    return out;
}

// Machine-code-like bytes: short instructions between calls and jumps whose
// 32-bit displacements reach near targets on both sides.
inline Bytes code(size_t n) {
    std::mt19937 rng(11);
    Bytes out;
    while (out.size() < n) {
        // Zero to eight filler bytes, so that the distance between two calls or jumps varies.
        for (int k = rng() % 9; k-- > 0;) out.push_back(static_cast<uint8_t>("\x48\x89\x8b\x83\xc3\x55\x5d\x0f"[rng() % 8]));
        // The displacement lies between -20000 and 19999. It is written low byte first, and
        // converted to unsigned before the shift so that negative values split cleanly: -2 becomes
        // FE FF FF FF. About one opcode in four is the jump E9, the others are the call E8.
        const int32_t target = static_cast<int32_t>(rng() % 40000) - 20000;
        out.push_back(rng() % 4 == 0 ? 0xE9 : 0xE8);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(target) >> (8 * b)));
    }
    // The loop appends whole groups of up to 13 bytes and can overshoot n by as many as 12. The
    // cut may leave a truncated instruction at the end.
    out.resize(n);
    return out;
}

// Three-byte records that the record filter of every level delta codes.
inline Bytes triples(size_t n) {
    // In record r the first two bytes are r as a little-endian 16-bit counter and the third is r /
    // 7. For record 256 (i = 768 to 770) this gives 0, 1, 36.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 3 == 0 ? i / 3 : i % 3 == 1 ? i / 768 : i / 21);
    return out;
}

// The whole archive: the directory's entries share out the blocks' bytes
// (the last one takes the rest).
inline Bytes archive(ArchiveLayout layout, const std::vector<BlockRecipe>& blocks) {
    unqbz::writer::SolidStreamWriter w(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod,
                                       layout.blockCheckMethod);
    // The sizes are known only once the blocks have been added, so the directory is written after
    // that even though it comes first in the file. Entries take their wished size while bytes
    // last: with wishes of 700, 0 and 0, a total of 5000 is shared out as 700, 0, 4300, and a
    // total of 500 as 500, 0, 0. The layout needs at least one entry, because back() on an empty
    // list is undefined.
    uint64_t total = 0;
    for (const BlockRecipe& b : blocks) total += w.addBlock(b).size();
    uint64_t left = total;
    for (size_t i = 0; i + 1 < layout.entries.size(); ++i) {
        layout.entries[i].size = std::min<uint64_t>(left, layout.entries[i].size);
        left -= layout.entries[i].size;
    }
    layout.entries.back().size = left;
    Bytes bytes = unqbz::writer::writeHeaderAndDirectory(layout);
    const Bytes stream = w.finish();
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

// The first entry asks for 700 bytes and the second stays empty, since archive() hands out no more
// than the wished size. The zero of the last entry is only a placeholder that archive() replaces
// with the remainder.
inline ArchiveLayout layoutFor(uint32_t level, uint32_t dataCheck = 0, uint32_t blockCheck = 0) {
    ArchiveLayout layout;
    layout.modelLevel = level;
    layout.blockSizeCode = 0;
    layout.dataCheckMethod = dataCheck;
    layout.blockCheckMethod = blockCheck;
    layout.entries = {{"docs/a.txt", 1, 0x3A5C7BE9, 700}, {"empty", 0, 0x3A5C7BE9, 0}, {"b.bin", 0, 0x3A5C7BE9, 0}};
    return layout;
}

// Long-range coding of a sub-block where the history has a match.
inline SubBlockRecipe matched(SubBlockRecipe sub, bool aligned, uint32_t minLength) {
    sub.longRange = {unqbz::writer::LongRangeUse::whereFound, aligned, minLength};
    return sub;
}

// One block per sub-block kind and transform, at the given level.
inline std::vector<BlockRecipe> featureBlocks(uint32_t level, const std::string& feature) {
    using unqbz::TextTransform;
    // Both texts are shared by several features. Their fixed seeds let later blocks repeat earlier
    // content exactly, which the long-range feature relies on.
    const Bytes a = words(1500, 1), b = words(600, 2);
    if (feature == "kinds")
        return {{{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b).withRing(0, 20), SubBlockRecipe::lzp(a)}},
                {{SubBlockRecipe::lzp(b)}, 1, 0, true},
                {{SubBlockRecipe::plain(b), SubBlockRecipe::lzp(a).withRing(0, 100)}, 2, 3, false},
                {{SubBlockRecipe::plain({0x41})}, 2, 0, true, {1, 2, 3}}};
    if (feature == "text") {
        const uint32_t all = TextTransform::kCapitals | TextTransform::kDictionary;
        // A short game in chess notation for the kChess flag. The escape values 0x01 and 0x02
        // passed below do not occur in this text.
        const std::string game = "[Event \"Casual\"]\n\n1. e4 e5 2. Nf3 d6 3. d4 Bg4 4. dxe5 Bxf3 5. Qxf3 dxe5 1-0\n";
        return {{{unqbz::writer::textSubBlock(prose(), all | TextTransform::kLineBreaks | TextTransform::kLineFeeds |
                                                           TextTransform::kCarriageReturns),
                  unqbz::writer::textSubBlock(a, all | TextTransform::kLineFeeds),
                  unqbz::writer::textSubBlock(Bytes(game.begin(), game.end()),
                                              unqbz::writer::explicitEscapeFlags(0x01, 0x02) | TextTransform::kChess)}}};
    }
    if (feature == "audio") {
        std::vector<SubBlockRecipe> subs;
        // One sub-block per format. The lengths 3001 to 3004 cover every remainder modulo 4, and
        // the raw lengths are 0, 5, 10 and 15. Word LZP is added only at level 2 for the
        // sixteen-bit format.
        for (uint32_t format = 0; format < 4; ++format) {
            unqbz::writer::AudioLayout layout;
            layout.format = format;
            layout.rawLength = format * 5;
            layout.wordLzp = level == 2 && format == unqbz::AudioDecoder::kSixteenBit;
            subs.push_back(unqbz::writer::audioSubBlock(tone(3001 + format, format % 2 != 0), layout, level));
        }
        return {{subs}};
    }
    if (feature == "record") {
        std::vector<SubBlockRecipe> subs = {SubBlockRecipe::stored(b)};
        for (const bool lzp : {false, true})
            if (auto r = unqbz::writer::recordFilterRecipe(triples(12000), level, lzp)) subs.push_back(std::move(*r));
        return {{subs}};
    }
    if (feature == "x86") {
        const Bytes c = code(6000);
        std::vector<SubBlockRecipe> subs = {SubBlockRecipe::encoded(2, c, unqbz::writer::x86Encoder()),
                                            SubBlockRecipe::encoded(2, c, unqbz::writer::x86Encoder(), true)};
        // The staged form (converted, then record filtered) where the filter codes all of it.
        const Bytes filtered = triples(6000);
        if (unqbz::writer::encodeFilterStage(filtered, level).complete)
            subs.push_back(SubBlockRecipe::encoded(2, filtered, unqbz::writer::x86FilteredEncoder(level)));
        return {{subs}};
    }
    if (feature == "columns") {
        // 19500 bytes of 13-byte records followed by 3000 zeros, so the layout changes abruptly
        // within one sub-block. In the first recipe below, the column count 7 equals the record
        // width.
        Bytes fixed = records(13, 1500);
        fixed.insert(fixed.end(), 3000, 0);
        return {{{SubBlockRecipe::encoded(3, records(7, 300), unqbz::writer::columnsEncoder(7)),
                  SubBlockRecipe::encoded(3, b, unqbz::writer::columnsEncoder(0)),
                  SubBlockRecipe::encoded(3, fixed, unqbz::writer::fixedLayoutEncoder())}}};
    }
    if (feature == "image")
        return {{{SubBlockRecipe::encoded(7, picture(40, 30), unqbz::writer::imageEncoder(40)),
                  SubBlockRecipe::encoded(7, picture(17, 9), unqbz::writer::imageEncoder(17))}}};
    // The first block places a and b in the history, and the later blocks repeat them under
    // long-range coding. Moving it would take away the matches. Level 0 falls through to the empty
    // result.
    if (feature == "longrange" && level != 0)
        return {{{SubBlockRecipe::plain(a), SubBlockRecipe::lzp(b)}},
                {{matched(SubBlockRecipe::plain(b), false, 2), SubBlockRecipe::stored(a),
                  matched(SubBlockRecipe::lzp(a), true, 4)}},
                {{matched(SubBlockRecipe::plain(words(2000, 3)), true, 2),
                  matched(SubBlockRecipe::encoded(3, a, unqbz::writer::columnsEncoder(0)), false, 8)}}};
    // Reached for an unknown feature name and for "longrange" at level 0. samples() skips an empty
    // list.
    return {};
}

// These strings must match the comparisons in featureBlocks(). A misspelt one yields no blocks,
// and its samples vanish without an error. They also become part of the file names.
inline const std::vector<std::string> kFeatures = {"kinds", "text",    "audio", "record",
                                                   "x86",   "columns", "image", "longrange"};

// The order of the result matters: the encrypted seed writer derives its flags from the position
// and takes the last sample as the tiny one. The plain archive writer picks "kinds-1",
// "longrange-2" and "tiny" by name for splitting into volumes.
inline std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (uint32_t level = 0; level < 3; ++level) {
        for (const std::string& feature : kFeatures) {
            const std::vector<BlockRecipe> blocks = featureBlocks(level, feature);
            if (!blocks.empty()) out.push_back({feature + "-" + std::to_string(level), archive(layoutFor(level), blocks)});
        }
        // Every check method, for the directory digest and both block digests.
        const uint32_t methods[][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 1}, {2, 7}};
        // The two columns together cover methods 1 to 7, while the feature samples above use 0.
        // The name joins both numbers without a separator, as in "checks-0-12", which is
        // unambiguous only while they have one digit.
        for (const auto& m : methods) {
            ArchiveLayout layout = layoutFor(level, m[0], m[1]);
            layout.alphabet = level == 1 ? 1 : 0;
            out.push_back({"checks-" + std::to_string(level) + "-" + std::to_string(m[0]) + std::to_string(m[1]),
                           archive(layout, featureBlocks(level, "kinds"))});
        }
    }
    // Extended-alphabet names, many entries, empty files.
    ArchiveLayout names = layoutFor(1);
    names.alphabet = 1;
    // Drops the three default entries. Of the 40 new ones, eight ask for nothing and the others
    // for 90 bytes. The last takes the rest: 4000 - 31 * 90 = 1210.
    names.entries.clear();
    for (int i = 0; i < 40; ++i)
        names.entries.push_back({"dir " + std::to_string(i % 3) + "/caf\xe9-" + std::to_string(i) + ".txt",
                                 static_cast<uint8_t>(i % 8), 0x3A5C7BE9u + static_cast<uint32_t>(i), i % 5 == 0 ? 0u : 90u});
    out.push_back({"names", archive(names, {{{SubBlockRecipe::plain(words(4000, 5))}}})});
    // Larger block sizes (the decoder's buffers follow the directory's code).
    for (const uint32_t blockSizeCode : {1u, 62u}) {
        ArchiveLayout layout = layoutFor(2);
        layout.blockSizeCode = blockSizeCode;
        // The content stays at 3000 bytes, so these files remain small whatever block size the
        // code declares.
        out.push_back({"blocksize-" + std::to_string(blockSizeCode), archive(layout, {{{SubBlockRecipe::lzp(words(3000, 6))}}})});
    }
    // Must stay the last sample, because the encrypted seed writer reads it through back().
    ArchiveLayout one = layoutFor(0);
    one.entries = {{"x", 0, 0, 1}};
    out.push_back({"tiny", archive(one, {{{SubBlockRecipe::plain({0x41})}}})});
    return out;
}

}  // namespace archive_samples
