/*
 * Checks the LZP decoders against hand-traced inputs, the writer's encoders and slow reference
 * decoders written out below. Both decoder classes copy matches from an output position that a
 * table holds for the current context: the last two bytes in the byte and word forms, a hash of
 * the last four in the hashed form. The helpers decode into a buffer with a guard area behind it
 * and turn a negative result into an empty optional. The tests at the end run sequences of passes
 * that swap two buffers, so the place of the result depends on the number of passes.
 */
#include "codec/lzp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include "platform/construction_error.h"
#include "support/paths.h"
#include "writer/codec/lzp_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t E1 = LzpDecoder::e1;
constexpr uint8_t E2 = LzpDecoder::e2;
// A value the buffers are filled with before decoding; any other value found in the guard area
// means a write beyond the stated capacity.
constexpr uint8_t guardByte = 0xEE;
constexpr size_t guardSize = 64;

// Chooses between the two coded forms of LzpDecoder, which differ in how far a code is padded and
// how its length is counted.
enum class Form { bytes, words };

// Decodes into a buffer of capacity bytes followed by a guard area that must
// stay untouched; the table starts out holding garbage as reused memory does.
std::optional<Bytes> runByteLzp(Form form, const Bytes& in, uint32_t capacity) {
    std::vector<uint32_t> table(LzpDecoder::tableEntries, 1);
    LzpDecoder decoder(table);
    Bytes out(capacity + guardSize, guardByte);
    const int64_t n = form == Form::bytes
                          ? decoder.decodeBytes(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity)
                          : decoder.decodeWords(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity);
    // Checked before the result is looked at, so a decode that fails must also have stayed within
    // its room.
    EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == guardByte; }));
    if (n < 0) return std::nullopt;
    EXPECT_LE(n, capacity);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<Bytes> decodeBytes(const Bytes& in, uint32_t capacity = 1 << 16) {
    return runByteLzp(Form::bytes, in, capacity);
}

std::optional<Bytes> decodeWords(const Bytes& in, uint32_t capacity = 1 << 16) {
    return runByteLzp(Form::words, in, capacity);
}

// A file that cannot be opened gives an empty result and no error here; corpusSample() reports it
// through its check for empty files.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

Bytes corpusSample() {
    Bytes all;
    for (const char* name : {"alice29.txt", "asyoulik.txt", "lcet10.txt"}) {
        Bytes file = readFile(test::corpusDir() / name);
        EXPECT_FALSE(file.empty()) << name;
        all.insert(all.end(), file.begin(), file.end());
    }
    return all;
}

// Random bytes with repeats at assorted distances and plenty of escape bytes.
Bytes mixedData(size_t size, uint32_t seed, std::vector<uint8_t> alphabet = {}) {
    std::mt19937 rng(seed);
    Bytes data;
    // One repeat can add up to 69999 bytes after the last size check, so the result may be longer
    // than size, and the reserve covers that.
    data.reserve(size + 70000);
    while (data.size() < size) {
        const uint32_t kind = rng() % 4;
        // The first 16 bytes do not come from the copying branch, so that there is something to
        // repeat and the modulus for the distance is not zero.
        if (kind == 0 || data.size() < 16) {
            for (uint32_t i = rng() % 40; i-- > 0;)
                data.push_back(alphabet.empty() ? static_cast<uint8_t>(rng()) : alphabet[rng() % alphabet.size()]);
        } else if (kind == 1) {
            data.insert(data.end(), {E1, E2});
        } else {
            // Kind 2 gives near repeats, at most 8 back and under 300 long, while kind 3 reaches
            // up to 100000 back and may run for nearly 70000 bytes.
            const size_t distance = 1 + rng() % std::min<size_t>(data.size(), kind == 2 ? 8 : 100000);
            const size_t length = rng() % (kind == 2 ? 300 : 70000);
            // The source moves along as data grows, so a length above the distance repeats the
            // same bytes again and again.
            for (size_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
        }
    }
    return data;
}

TEST(LzpDecoder, EscapePairsAndTheFirstTwoBytes) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // A zero after the pair means the two escape bytes themselves. A pair counts as a code only if
    // one more byte follows and two bytes have already been output, since the context needs them.
    const std::vector<Case> cases = {
        {{}, {}},
        {{E1}, {E1}},
        {{E1, E2, 0x00}, {E1, E2, 0x00}},  // the first two bytes are never a code
        {{0x41, 0x42, E1, E2, 0x00}, {0x41, 0x42, E1, E2}},
        {{0x41, 0x42, E1, E2, 0x00, E1, E2, 0x00, 0x43}, {0x41, 0x42, E1, E2, E1, E2, 0x43}},
        {{0x41, 0x42, 0x43, E1, E2}, {0x41, 0x42, 0x43, E1, E2}},  // pair at the end: literals
        {{0x41, 0x42, E1, 0x44, E2, 0x00}, {0x41, 0x42, E1, 0x44, E2, 0x00}},
    };
    for (const Case& c : cases) {
        const auto out = decodeBytes(c.in);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, c.out);
    }
}

TEST(LzpDecoder, LengthFormsCopyForwardsFromThePrediction) {
    struct Case {
        Bytes code;  // after e1 e2
        uint32_t length;
    };
    // Below 0x80 the byte plus 16 is the length, so 0x01 gives 17. From 0x80 the low six bits get
    // 64 times the next byte added, and from 0xC0 also 16384 times the one after that. Three bytes
    // of 0xFF give 63 + 16320 + 4177920 + 16 = 4194319.
    const std::vector<Case> cases = {
        {{0x01}, 17},
        {{0x7F}, 143},
        {{0x80, 0x00}, 16},
        {{0x85, 0x02}, 5 + 128 + 16},
        {{0xC0, 0x00, 0x00}, 16},
        {{0xC1, 0x02, 0x03}, 1 + 128 + 3 * 16384 + 16},
        {{0xFF, 0xFF, 0xFF}, 4194319},
    };
    for (const Case& c : cases) {
        // 10 20 30 10 20: the context 10 20 was last seen before position 2, so
        // the match repeats 30 10 20 from three bytes back, then a literal.
        Bytes in{0x10, 0x20, 0x30, 0x10, 0x20, E1, E2};
        in.insert(in.end(), c.code.begin(), c.code.end());
        in.push_back(0x99);
        // The room is exactly the five literals, the match and the final literal, so a decoder
        // that wants spare space would fail.
        const auto out = decodeBytes(in, 5 + c.length + 1);
        ASSERT_TRUE(out.has_value()) << c.length;
        ASSERT_EQ(out->size(), 5 + c.length + 1);
        for (size_t i = 5; i < 5 + c.length; ++i) ASSERT_EQ((*out)[i], (*out)[i - 3]) << i;
        EXPECT_EQ(out->back(), 0x99);
        // One byte less room is damage, not a partial write.
        EXPECT_FALSE(decodeBytes(in, 5 + c.length).has_value());
    }
}

TEST(LzpDecoder, OverlappingCopyRepeatsTheLastByte) {
    // The third 0x41 recorded position 2 for the context 41 41. The match at position 3 therefore
    // copies from one byte back, and 17 copies of it make 20 equal bytes before the 0x42.
    const auto out = decodeBytes({0x41, 0x41, 0x41, E1, E2, 0x01, 0x42});
    ASSERT_TRUE(out.has_value());
    Bytes expected(20, 0x41);
    expected.push_back(0x42);
    EXPECT_EQ(*out, expected);
}

TEST(LzpDecoder, DamagedInputFailsWithoutWritingOutsideTheBuffer) {
    const std::vector<Bytes> damaged = {
        {0x01, 0x02, E1, E2, 0x01},             // context never seen: no prediction
        {0x01, 0x02, 0x03, E1, E2, 0x01},       // context 02 03 never seen
        {0x10, 0x20, 0x30, 0x10, 0x20, E1, E2, 0x80},        // x1 missing
        {0x10, 0x20, 0x30, 0x10, 0x20, E1, E2, 0xC0, 0x01},  // x2 missing
    };
    // Each input has to fail in both forms, since neither the missing prediction nor the missing
    // length bytes depend on the padding.
    for (const Bytes& in : damaged) {
        EXPECT_FALSE(decodeBytes(in).has_value());
        EXPECT_FALSE(decodeWords(in).has_value());
    }
    const Bytes literals{1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(decodeBytes(literals, 6).has_value());
    EXPECT_FALSE(decodeBytes(literals, 5).has_value());
    // With room for one byte even the two bytes copied at the start do not fit.
    EXPECT_FALSE(decodeBytes(literals, 1).has_value());
    // The escaped pair would need positions 2 and 3, and the room ends after position 2.
    EXPECT_FALSE(decodeBytes({0x41, 0x42, E1, E2, 0x00}, 3).has_value());
}

TEST(LzpDecoder, WordFormPadsCodesAndCountsWords) {
    // e1 e2 0 takes six input bytes.
    auto out = decodeWords({0x41, 0x42, E1, E2, 0x00, 0xAA, 0xBB, 0xCC, 0x43});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (Bytes{0x41, 0x42, E1, E2, 0x43}));

    // v = 1 copies 16 bytes from three bytes back, byte by byte.
    out = decodeWords({0x01, 0x02, 0x03, 0x01, 0x02, E1, E2, 0x01, 0xAA, 0x44});
    ASSERT_TRUE(out.has_value());
    // In this form a match is 4 x (v + 3) bytes long, so v = 1 gives 16, one less than the
    // shortest match of the byte form.
    ASSERT_EQ(out->size(), 5u + 16 + 1);
    for (size_t i = 5; i < 21; ++i) EXPECT_EQ((*out)[i], (*out)[i - 3]);
    EXPECT_EQ(out->back(), 0x44);

    // Two-byte form: 4 input bytes, (1 + 64 + 3) words; three-byte form: 8 bytes.
    out = decodeWords({0x01, 0x02, 0x03, 0x01, 0x02, E1, E2, 0x81, 0x01, 0x44});
    ASSERT_TRUE(out.has_value());
    // 0x81 gives 1 and the byte after it 64, so with the 3 added the match has 68 words, or 272
    // bytes.
    EXPECT_EQ(out->size(), 5u + 4 * 68 + 1);
    out = decodeWords({0x01, 0x02, 0x03, 0x01, 0x02, E1, E2, 0xC0, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0x44}, 1 << 17);
    ASSERT_TRUE(out.has_value());
    // The match is 16387 words or 65548 bytes long. That is more than the default room of 65536,
    // which is why this call asks for 1 << 17.
    EXPECT_EQ(out->size(), 5u + 4 * (16384 + 3) + 1);
    EXPECT_EQ(out->back(), 0x44);
}

TEST(LzpDecoder, RoundTripsThroughTheEncoder) {
    std::vector<Bytes> samples = {corpusSample(), mixedData(300000, 1), mixedData(5000, 2, {E1, E2, 0x00, 0x41}),
                                  Bytes(100000, E1), Bytes{E1, E2}, Bytes{E1, E2, E1, E2, E1}};
    std::mt19937 rng(3);
    Bytes noise(50000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    samples.push_back(noise);
    for (const Bytes& data : samples) {
        // The room is the exact size of the data, so the last match or literal has to end right at
        // the limit.
        const auto capacity = static_cast<uint32_t>(data.size());
        const Bytes coded = writer::encodeLzpBytes(data);
        const auto out = decodeBytes(coded, capacity);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, data);
        const Bytes words = writer::encodeLzpWords(data);
        const auto wordsOut = decodeWords(words, capacity);
        ASSERT_TRUE(wordsOut.has_value());
        EXPECT_EQ(*wordsOut, data);
    }
    const Bytes text = corpusSample();
    // A round trip would also work if the encoder wrote nothing but literals. The smaller size
    // shows that matches were coded.
    EXPECT_LT(writer::encodeLzpBytes(text).size(), text.size());
}

// Hashed LZP: runs decodeHashed with the given escape and lag into a guarded buffer.
std::optional<Bytes> decodeHashed(const Bytes& in, uint32_t capacity, uint16_t escape = 0xC502,
                                  uint32_t lag = 66) {
    const uint32_t maxBlock = 0xFFFFF;
    // The table starts with nonzero entries, so a decoder that took leftovers for positions of
    // this block would give itself away in the tests that expect a missing prediction.
    std::vector<uint32_t> table(size_t{1} << HashedLzpDecoder::tableBits(maxBlock), (1u << 26) | 4);
    HashedLzpDecoder decoder(table, maxBlock);
    // The low byte of the escape comes first in the input: 0xC502 is the pair 02 C5.
    decoder.setEscape(escape);
    decoder.setContextLag(lag);
    Bytes out(capacity + guardSize, guardByte);
    const int64_t n = decoder.decodeHashed(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity);
    EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == guardByte; }));
    if (n < 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

// The decoders written out byte by byte from the definition, with the same
// failure rules (output room, a code's bytes past the input, an entry not
// written in this call or not far enough behind): the reference for inputs
// of any shape.
int64_t referenceByteLzp(bool words, const Bytes& in, Bytes& out, uint32_t capacity) {
    const auto length = static_cast<uint32_t>(in.size());
    out.assign(capacity, 0);
    if (length == 0) return 0;
    // Entries hold the position plus one, so 0 can stand for a context not yet seen.
    std::vector<uint32_t> table(LzpDecoder::tableEntries, 0);
    uint32_t ip = std::min(length, 2u), op = ip;
    if (op > capacity) return -1;
    std::copy(in.begin(), in.begin() + ip, out.begin());
    while (ip < length) {
        // The older of the two bytes is in the low half, so 10 followed by 20 gives 0x2010.
        const uint32_t ctx = out[op - 2] | uint32_t{out[op - 1]} << 8;
        if (in[ip] == E1 && length - ip > 2 && in[ip + 1] == E2) {
            const uint32_t v = in[ip + 2];
            if (v == 0) {
                if (capacity - op < 2) return -1;
                // An escaped pair is recorded like two ordinary literals: E1 under the context
                // before it, and E2 under the context that already ends in E1.
                table[ctx] = op + 1;
                out[op] = E1;
                table[out[op - 1] | uint32_t{E1} << 8] = op + 2;
                out[op + 1] = E2;
                op += 2;
                // The word form pads this code to six bytes. If the input ends within the padding,
                // that is the end of the block and not a failure.
                ip = words ? std::min(ip + 6, length) : ip + 3;
                continue;
            }
            uint32_t units = v, bytes = 3;
            if (v >= 0x80) {
                // The form with one more length byte needs 4 bytes from ip on and the longer one
                // 5, so 3 or 4 remaining bytes are too few.
                if (length - ip <= (v < 0xC0 ? 3u : 4u)) return -1;
                units = v < 0xC0 ? (v - 0x80) + 64u * in[ip + 3] : (v - 0xC0) + 64u * in[ip + 3] + 16384u * in[ip + 4];
                bytes = v < 0xC0 ? 4 : 5;
            }
            const uint32_t count = words ? 4 * (units + 3) : units + LzpDecoder::minMatch - 1;
            if (words) bytes = bytes == 5 ? 8 : 4;
            const uint32_t entry = table[ctx];
            // op never exceeds capacity, so the subtraction cannot wrap. The checks come before
            // the copy, and a match that does not fit fails as a whole.
            if (entry == 0 || entry - 1 >= op || count > capacity - op) return -1;
            // One byte at a time, because the source may overlap the bytes being written. The
            // table is not touched for a match, so its entries keep pointing at literals.
            for (uint32_t i = 0; i < count; ++i) out[op + i] = out[entry - 1 + i];
            op += count;
            ip = length - ip < bytes ? length : ip + bytes;
            continue;
        }
        if (op >= capacity) return -1;
        table[ctx] = op + 1;
        out[op++] = in[ip++];
    }
    return op;
}

int64_t referenceHashedPass(const Bytes& in, Bytes& out, uint32_t capacity, uint32_t bits, uint16_t escape,
                            uint32_t lag) {
    const auto length = static_cast<uint32_t>(in.size());
    const uint32_t mask = (1u << bits) - 1;
    const uint8_t e1 = escape & 0xFF, e2 = escape >> 8;
    // A lag below 4 is raised to 4, as the decoder's own setContextLag() does.
    lag = std::max(lag, 4u);
    out.assign(capacity, 0);
    std::vector<int64_t> table(size_t{1} << bits, -1);
    // The sum is taken in 64 bits so that a huge lag cannot wrap. These first lag + 4 bytes are
    // copied as they are, which means that the first literal can look back lag bytes and still
    // find four bytes to hash.
    const uint32_t head = static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t{lag} + 4));
    if (head > capacity) return -1;
    std::copy(in.begin(), in.begin() + head, out.begin());
    const auto hash = [&](uint32_t p) {
        // The last byte is widened before its shift by 24, since a value of 0x80 or more would
        // otherwise move into the sign bit of an int.
        const uint32_t w = out[p - 4] | out[p - 3] << 8 | out[p - 2] << 16 | uint32_t{out[p - 1]} << 24;
        return (w ^ (w >> 19)) & mask;
    };
    uint32_t quiet = 0, ip = head, op = head;
    const auto literal = [&](uint8_t b) {
        // A literal at op does not record itself but the position lag bytes earlier, under the
        // hash of the four bytes before that position.
        if (quiet == 0)
            table[hash(op - lag)] = op - lag;
        else
            --quiet;
        out[op++] = b;
    };
    while (ip < length) {
        if (in[ip] == e1 && length - ip > 2 && in[ip + 1] == e2) {
            const uint32_t v = in[ip + 2];
            if (v == 0) {
                if (capacity - op < 2) return -1;
                literal(e1);
                literal(e2);
                ip += 3;
                continue;
            }
            uint32_t units = v, bytes = 3;
            if (v >= 0x80) {
                if (length - ip <= (v < 0xC0 ? 3u : 4u)) return -1;
                units = v < 0xC0 ? (v - 0x80) + 64u * in[ip + 3] : (v - 0xC0) + 64u * in[ip + 3] + 16384u * in[ip + 4];
                bytes = v < 0xC0 ? 4 : 5;
            }
            const uint32_t count = 4 * (units + HashedLzpDecoder::minMatchWords - 1);
            // The lookup hashes the four bytes before op, while recording runs lag bytes behind,
            // so very recent text cannot be predicted from.
            const int64_t src = table[hash(op)];
            // Fails if the entry is unwritten, if the source is less than lag bytes behind, or if
            // the match is larger than the room left.
            if (src < 0 || src + lag > op || count > capacity - op) return -1;
            for (uint32_t i = 0; i < count; ++i) out[op + i] = out[src + i];
            op += count;
            ip += bytes;
            // The next literals would record positions within the match just copied. For a lag up
            // to 1024 that many are skipped, so recording starts again with the first byte after
            // the match.
            quiet = std::min(lag, 1024u);
            continue;
        }
        if (op >= capacity) return -1;
        literal(in[ip++]);
    }
    return op;
}

// Inputs full of escape pairs, codes of every form (cut short too), matches
// from unwritten or too-near entries and rooms from tight to ample: the
// decoders fail exactly where the reference fails and agree byte for byte
// where it succeeds.
TEST(LzpDecoders, AgreeWithTheDefinitionOnAnyInput) {
    std::mt19937 rng(29);
    // One table serves the hashed rounds without being cleared, so each call finds the entries of
    // earlier inputs and must not use them.
    std::vector<uint32_t> table(1u << 20, 0x5A5A5A5A);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const bool hashedForm = round % 3 == 2;
        // A third of the hashed rounds take a random escape, in which both bytes may also be
        // equal.
        const uint16_t escape = hashedForm ? static_cast<uint16_t>(rng() % 3 == 0 ? rng() : 0xC502) : 0;
        const uint8_t e1 = hashedForm ? escape & 0xFF : E1, e2 = hashedForm ? escape >> 8 : E2;
        Bytes in;
        // Most rounds stay under 600 bytes, and every tenth may reach 20000, which leaves time for
        // contexts to come back.
        const uint32_t size = rng() % (round % 10 == 0 ? 20000 : 600);
        while (in.size() < size) {
            switch (rng() % 6) {
                case 0: in.insert(in.end(), {e1, e2, static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng())}); break;
                // The first byte picks either of the longer length forms. The small second byte
                // keeps many matches within the room, and a third length byte, if needed, is taken
                // from whatever follows or is missing at the end.
                case 1: in.insert(in.end(), {e1, e2, static_cast<uint8_t>(0x80 + rng() % 0x80), static_cast<uint8_t>(rng() % 3)}); break;
                case 2: in.push_back(e1); break;
                default:
                    for (uint32_t i = rng() % 30; i-- > 0;) in.push_back(static_cast<uint8_t>(rng() % (round % 2 ? 4 : 256)));
            }
        }
        // One round in three gets about half the input size as room, so that many of them run out
        // of space at a literal, a pair or a match.
        const uint32_t capacity = rng() % 3 == 0 ? static_cast<uint32_t>(in.size()) / 2 + rng() % 64 : 1u << 20;
        Bytes want;
        if (!hashedForm) {
            const bool words = round % 3 == 1;
            const int64_t expected = referenceByteLzp(words, in, want, capacity);
            const std::optional<Bytes> got = runByteLzp(words ? Form::words : Form::bytes, in, capacity);
            ASSERT_EQ(got.has_value(), expected >= 0);
            if (got) {
                ASSERT_EQ(static_cast<int64_t>(got->size()), expected);
                ASSERT_TRUE(std::equal(got->begin(), got->end(), want.begin()));
            }
        } else {
            // Lags from 0 to 99 include those below 4, which both sides have to raise.
            const uint32_t lag = rng() % 3 == 0 ? rng() % 100 : 66;
            const uint32_t maxBlock = 0xFFFC0;
            HashedLzpDecoder decoder(table, maxBlock);
            decoder.setEscape(escape);
            decoder.setContextLag(lag);
            Bytes out(capacity + guardSize, guardByte);
            const int64_t got =
                decoder.decodeHashed(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity);
            const int64_t expected =
                referenceHashedPass(in, want, capacity, HashedLzpDecoder::tableBits(maxBlock), escape, lag);
            // This also compares failures, as both sides report them as -1.
            ASSERT_EQ(got, expected);
            ASSERT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == guardByte; }));
            if (got >= 0) {
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, want.begin()));
            }
        }
    }
}

TEST(HashedLzpDecoder, TableSizeFollowsTheBlockSize) {
    EXPECT_EQ(HashedLzpDecoder::tableBits(0xFFFFF), 20u);
    // The size adds up to 33554431, one less than 2 to the power of 25, just as 0xFFFFF is one
    // less than 2 to the power of 20.
    EXPECT_EQ(HashedLzpDecoder::tableBits(62 * (1u << 19) + 0xFFFFF), 25u);
    std::vector<uint32_t> small((1u << 20) - 1);
    // The table is one entry short of the 20 bits needed, and the constructor refuses it, so
    // decoding never has to check an index against the table size.
    EXPECT_THROW(HashedLzpDecoder(small, 0xFFFFF), ConstructionError);
    std::vector<uint32_t> lzpSmall(LzpDecoder::tableEntries - 1);
    EXPECT_THROW(LzpDecoder{lzpSmall}, ConstructionError);
}

TEST(HashedLzpDecoder, ParametersAndTheirDefaults) {
    std::vector<uint32_t> table(1u << 20);
    HashedLzpDecoder decoder(table, 0xFFFFF);
    decoder.setContextLag(1);
    EXPECT_EQ(decoder.contextLag(), 4u);
    decoder.setContextLag(5u << 20);
    // The lag itself may be much larger, but the number of literals left unrecorded after a match
    // stops at 1024.
    EXPECT_EQ(decoder.quietAfterMatch(), 1024u);
    decoder.setEscape(lzpPassEscape(12));
    // Both bytes are the same for this pass, so its pair is A7 A7 and a run of A7 is full of
    // possible pairs.
    EXPECT_EQ(decoder.escape1(), 0xA7);
    EXPECT_EQ(decoder.escape2(), 0xA7);
    EXPECT_EQ(lzpPassEscape(0), 0xA79B);
    EXPECT_EQ(lzpPassContextLag(0), 1u << 20);
    decoder.resetParameters();
    // The reset must also undo the lag and escape of an earlier pass, because the same decoder
    // object goes on to the next one.
    EXPECT_EQ(decoder.contextLag(), 66u);
    EXPECT_EQ(decoder.quietAfterMatch(), 66u);
    EXPECT_EQ(decoder.escape1(), 0x02);
    EXPECT_EQ(decoder.escape2(), 0xC5);
}

TEST(HashedLzpDecoder, ShortBlocksPassUnchanged) {
    Bytes in(70, 0x11);
    in[60] = 0x02;
    in[61] = 0xC5;
    in[62] = 0x00;
    // With the default lag of 66 the first 70 bytes are copied without looking for codes, so the
    // escaped pair at 60 keeps its zero byte.
    const auto out = decodeHashed(in, 70);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, in);
    EXPECT_FALSE(decodeHashed(in, 69).has_value());
    // An empty block, passed without buffers, decodes to nothing.
    EXPECT_EQ(decodeHashed({}, 0), Bytes{});
}

TEST(HashedLzpDecoder, PredictsFromPositionsRecordedContextLagEarlier) {
    // Lag 4: the first 8 bytes are copied; the literal at 8 records position 4
    // under the hash of ABCD, so after ABCD again the match copies 15 words
    // from position 4 (period 8).
    const Bytes in{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'A', 'B', 'C', 'D', 0x02, 0xC5, 0x01, 'Z'};
    // The second D, at position 11, is the last literal before the code and records position 7.
    // The entry for ABCD comes from the literal at 8, and 4 is far enough behind 12 for a lag of
    // 4.
    const auto out = decodeHashed(in, 1000, 0xC502, 4);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 12u + 60 + 1);
    for (size_t i = 12; i < 72; ++i) EXPECT_EQ((*out)[i], (*out)[i - 8]) << i;
    EXPECT_EQ(out->back(), 'Z');
    // The output is 73 bytes long, so with 72 the match still fits and the final Z does not.
    EXPECT_FALSE(decodeHashed(in, 72, 0xC502, 4).has_value());

    // Right after the copied head nothing has been recorded yet.
    const Bytes early{'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D', 0x02, 0xC5, 0x01};
    EXPECT_FALSE(decodeHashed(early, 1000, 0xC502, 4).has_value());
    // With lag 8 the head covers every literal, so nothing was recorded.
    EXPECT_TRUE(decodeHashed(in, 1000, 0xC502, 7).has_value());
    // With lag 7 the head ends at 11 and the D there records position 11 - 7 = 4, which is the
    // entry the match needs. Lag 8 takes that last literal into the head as well.
    EXPECT_FALSE(decodeHashed(in, 1000, 0xC502, 8).has_value());
}

TEST(HashedLzpDecoder, NothingIsRecordedRightAfterAMatch) {
    // Lag 4, so quiet 4. The first match (from position 4, period 8) ends at 72
    // with ABCD EFGH; the quiet literals PQRS do not record position 68, so
    // after the next ABCD the prediction is still position 4 (EFGH ABCD ...),
    // not 68 (EFGH PQRS ...).
    const Bytes in{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'A', 'B', 'C', 'D', 0x02, 0xC5, 0x01, 'P', 'Q',
                   'R', 'S', 'A', 'B', 'C', 'D', 0x02, 0xC5, 0x01, 'Z'};
    const auto out = decodeHashed(in, 1000, 0xC502, 4);
    ASSERT_TRUE(out.has_value());
    // Twelve bytes up to the first code, 60 copied, eight literals, 60 copied again and the Z make
    // 141.
    ASSERT_EQ(out->size(), 12u + 60 + 8 + 60 + 1);
    // The first eight of these are the end of the first match and the other eight are the literals
    // behind it.
    EXPECT_EQ(Bytes(out->begin() + 64, out->begin() + 80), Bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'P', 'Q',
                                                                  'R', 'S', 'A', 'B', 'C', 'D'}));
    EXPECT_EQ(Bytes(out->begin() + 80, out->begin() + 88), Bytes({'E', 'F', 'G', 'H', 'A', 'B', 'C', 'D'}));
    EXPECT_EQ(out->back(), 'Z');
}

TEST(HashedLzpDecoder, RoundTripsWithAssortedEscapesAndLags) {
    const uint32_t bits = HashedLzpDecoder::tableBits(0xFFFFF);
    const Bytes text = corpusSample();
    struct Case {
        Bytes data;
        uint16_t escape;
        uint32_t lag;
    };
    // The data is drawn mainly from the escape bytes of the pass in use, so escaped pairs are
    // frequent. Lag 2000 lies above the limit of 1024 unrecorded literals, while lag 4 is the
    // smallest there is.
    const std::vector<Case> cases = {
        {text, 0xC502, 66},
        {mixedData(400000, 4), 0xC502, 66},
        {mixedData(200000, 5, {0x02, 0xC5, 0x00, 0x41}), 0xC502, 4},
        {mixedData(200000, 6, {0xA7, 0x00, 0x41}), lzpPassEscape(12), 7},  // e1 = e2
        {mixedData(200000, 7, {0xA7, 0x00}), lzpPassEscape(12), 1000},
        {mixedData(200000, 8, {0x9B, 0xA7, 0x41}), lzpPassEscape(0), 2000},
        {Bytes(50000, 0xA7), lzpPassEscape(12), 4},
    };
    for (const Case& c : cases) {
        const Bytes coded = writer::encodeHashedLzp(c.data, bits, c.escape, c.lag);
        const auto out = decodeHashed(coded, static_cast<uint32_t>(c.data.size()), c.escape, c.lag);
        ASSERT_TRUE(out.has_value()) << c.lag;
        EXPECT_EQ(*out, c.data) << c.lag;
    }
    EXPECT_LT(writer::encodeHashedLzp(text, bits).size(), text.size());
    const Bytes repetitive = mixedData(400000, 4);
    // The sample consists mostly of long repeats, so less than half the size must remain if
    // matches are found at all.
    EXPECT_LT(writer::encodeHashedLzp(repetitive, bits).size(), repetitive.size() / 2);
}

TEST(HashedLzpDecoder, DamagedInputFails) {
    const std::vector<Bytes> tails = {
        {0x02, 0xC5, 0x01},        // only quiet head so far: no prediction
        {0x02, 0xC5, 0x80},        // x1 missing
        {0x02, 0xC5, 0xC0, 0x00},  // x2 missing
    };
    for (const Bytes& tail : tails) {
        // The 70 leading bytes fill the copied head exactly, so the code in the tail is the first
        // thing the decoder has to interpret. The large room rules out lack of space as the reason
        // for failing.
        Bytes in(70 + tail.size(), 0x33);
        std::copy(tail.begin(), tail.end(), in.begin() + 70);
        EXPECT_FALSE(decodeHashed(in, 1 << 20).has_value());
    }
}

class LzpPasses : public ::testing::TestWithParam<uint32_t> {};

// lzpMode 1 and lzpMode 2 with every lzpParam, through the buffer swapping.
TEST_P(LzpPasses, UndoTheEncoder) {
    const uint32_t maxBlock = 0xFFFFF;
    const uint32_t lzpParam = GetParam();
    // Built once and shared by the 16 parameter values, because it reads the corpus files and is
    // the same for all of them.
    static const Bytes data = [] {
        Bytes d = corpusSample();
        const Bytes mixed = mixedData(700000, 9, {0x9B, 0xA7, 0x02, 0xC5, 0x00});
        d.insert(d.end(), mixed.begin(), mixed.end());
        // Cuts the data to the largest block this decoder is made for.
        d.resize(maxBlock);
        return d;
    }();
    std::vector<uint32_t> links(maxBlock + 64, 7);
    HashedLzpDecoder decoder(links, maxBlock);
    for (const uint32_t lzpMode : {1u, 2u}) {
        // Mode 1 is a single pass and is run for one parameter value only.
        if (lzpMode == 1 && lzpParam != 0) continue;
        const Bytes coded = writer::encodeLzpPasses(lzpMode, lzpParam, data, maxBlock);
        ASSERT_LE(coded.size(), maxBlock + 4160u);
        Bytes a(maxBlock + 4160, 0);
        Bytes b(maxBlock + 4160, 0);
        std::copy(coded.begin(), coded.end(), a.begin());
        auto n = static_cast<uint32_t>(coded.size());
        // n goes in as the coded length and comes back as the decoded one. The result may be in
        // either buffer, so only the returned pointer says where to read.
        uint8_t* result = decoder.runLzpPasses(lzpMode, lzpParam, a, b, n);
        ASSERT_NE(result, nullptr);
        // Mode 1 and mode 2 with an odd number of passes end in the spare buffer.
        const uint32_t passes = lzpMode == 1 ? 1 : lzpParam + 2;
        // Each pass writes to the other buffer. Mode 2 with parameter 3 makes 5 passes and ends in
        // b, with parameter 2 it makes 4 and ends in a.
        EXPECT_EQ(result, passes % 2 == 1 ? b.data() : a.data());
        ASSERT_EQ(n, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), result));

        // A spare buffer too small for the first pass's output is damage.
        std::copy(coded.begin(), coded.end(), a.begin());
        // Both the coded bytes and their length have to be set again, because the passes before
        // have overwritten them.
        n = static_cast<uint32_t>(coded.size());
        Bytes tiny(1000, guardByte);
        // The decoder is told about 900 of the 1000 bytes, and the last 100 serve as the guard.
        EXPECT_EQ(decoder.runLzpPasses(lzpMode, lzpParam, a, std::span(tiny).first(900), n), nullptr);
        EXPECT_TRUE(std::all_of(tiny.begin() + 900, tiny.end(), [](uint8_t v) { return v == guardByte; }));
    }
}

// The upper end of the range is not included, so the values are 0 to 15. A parameter of 16 is
// refused, as the last test shows.
INSTANTIATE_TEST_SUITE_P(AllParams, LzpPasses, ::testing::Range(0u, 16u));

// A block longer than 1 MiB + 4 with a repeat more than 1 MiB back: the
// lzpMode 2 pass q = 0 (lag 1 MiB, escape 9B A7) codes it. The data holds no
// default escape pair, so the final default pass leaves it as it is.
TEST(LzpPassesLong, FirstPassOfModeTwoWorksAtItsLag) {
    const uint32_t maxBlock = (1u << 19) + 0xFFFFF;
    std::mt19937 rng(11);
    Bytes data(1400000);
    // Values stay below C5, the second byte of the default escape, so no pair can form.
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 0xC5);
    // The repeat lies 1100000 bytes behind its source, more than the lag of 1048576, so the
    // entries for it are already recorded when it is reached.
    std::copy(data.begin(), data.begin() + 250000, data.begin() + 1100000);
    const Bytes coded =
        writer::encodeHashedLzp(data, HashedLzpDecoder::tableBits(maxBlock), lzpPassEscape(0), lzpPassContextLag(0));
    // At least 200000 of the 250000 repeated bytes must be saved, which shows that the long lag
    // was really used.
    EXPECT_LT(coded.size(), data.size() - 200000);

    std::vector<uint32_t> links(maxBlock + 64);
    HashedLzpDecoder decoder(links, maxBlock);
    Bytes a(maxBlock + 4160), b(maxBlock + 4160);
    std::copy(coded.begin(), coded.end(), a.begin());
    auto n = static_cast<uint32_t>(coded.size());
    uint8_t* result = decoder.runLzpPasses(2, 0, a, b, n);
    // Parameter 0 means two passes, so the result is back in the buffer it started from.
    ASSERT_EQ(result, a.data());
    ASSERT_EQ(n, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), result));
}

TEST(LzpPassesArguments, OutOfRangeModesAndLengths) {
    std::vector<uint32_t> links(0xFFFFF + 64);
    HashedLzpDecoder decoder(links, 0xFFFFF);
    Bytes a(100, 1), b(100);
    uint32_t n = 100;
    // Mode 0 makes no pass and returns the input buffer with n unchanged.
    EXPECT_EQ(decoder.runLzpPasses(0, 0, a, b, n), a.data());
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(decoder.runLzpPasses(3, 0, a, b, n), nullptr);
    EXPECT_EQ(decoder.runLzpPasses(2, 16, a, b, n), nullptr);
    n = 101;
    // The buffers hold 100 bytes, so a length of 101 has to be refused before anything is read.
    EXPECT_EQ(decoder.runLzpPasses(1, 0, a, b, n), nullptr);
    // Mode 2, lzpParam 0: two passes over a short block, both copies.
    n = 100;
    EXPECT_EQ(decoder.runLzpPasses(2, 0, a, b, n), a.data());
    EXPECT_EQ(n, 100u);
    // The bytes are all 1 and hold no escape, so both passes copy them, and the second swap brings
    // them back to a.
    EXPECT_EQ(a, Bytes(100, 1));
}

}  // namespace
}  // namespace unqbz
