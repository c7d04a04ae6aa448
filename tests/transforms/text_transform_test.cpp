#include "transforms/text_transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/paths.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"
#include "writer/transforms/text_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
using TT = TextTransform;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One decodeText call on buffers of exactly the given sizes, so a write or
// read past any of them is caught by the sanitizers. side holds the side
// bytes in the order the backwards reader loads them.
struct Decode {
    Decode(const Bytes& input, uint32_t flags, const Bytes& side = {}, size_t dstCapacity = 1 << 16,
           size_t scratchACapacity = 1 << 16, size_t scratchBCapacity = 1 << 16)
        : in(input), dst(dstCapacity), a(scratchACapacity), b(scratchBCapacity), sideMemory(side.rbegin(), side.rend()) {
        DirectionalBitReader reader;
        reader.attach(sideMemory.data(), sideMemory.size(), true);
        result = transform.decodeText(in, dst, flags, a, b, reader);
        sideConsumed = reader.bytesConsumed();
        if (result >= 0) dst.resize(static_cast<size_t>(result));
    }

    TextTransform transform;
    Bytes in, dst, a, b, sideMemory;
    int64_t result = 0;
    size_t sideConsumed = 0;
};

// The line model's symbols, range-coded as the decoder reads them.
Bytes lineSymbols(const std::vector<uint32_t>& symbols) {
    FrequencyModel model(nullptr, TT::kLineSymbols);
    model.configure(TT::kLineIncrement, TT::kLineFreqLimit, TT::kLineTotalLimit);
    Bytes out;
    writer::RangeEncoder encoder(out);
    for (uint32_t s : symbols) writer::encodeSymbol(encoder, model, s);
    encoder.flushEncoding();
    return out;
}

TEST(TextTransform, EscapeBytesFromTheFlags) {
    struct Case {
        uint32_t flags;
        uint8_t capital, literal;
    };
    for (const Case& c : {Case{0, 0xFF, 0xFE}, Case{0xFFFF00, 0xFF, 0xFE}, Case{0x01, 0xFF, 0xFE},
                          Case{0x201001, 0xEF, 0xCE}, Case{0xFFFF01, 0x00, 0x00}, Case{0x00FE01, 0x01, 0x00}}) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(TT::capitalEscapeOf(c.flags), c.capital);
        EXPECT_EQ(TT::literalEscapeOf(c.flags), c.literal);
        if (c.flags & TT::kExplicitEscapes) {
            EXPECT_EQ(writer::explicitEscapeFlags(c.capital, c.literal), c.flags);
        }
    }
}

// The worked examples, one step at a time.
TEST(TextTransform, WorkedExamples) {
    struct Case {
        const char* name;
        uint32_t flags;
        Bytes input;
        Bytes output;
    };
    std::string tenMoves;
    for (int i = 0; i < 10; ++i) tenMoves += '\0';
    std::string tenNumbers;
    for (int i = 1; i <= 10; ++i) tenNumbers += std::to_string(i) + ".";
    const uint32_t escapes1020 = 0x201001;  // capital escape 0xEF, literal escape 0xCE
    const std::vector<Case> cases = {
        {"flags 0 copy", 0, {0x9E, 0xFF, 0x00, 0x0D, 0x20}, {0x9E, 0xFF, 0x00, 0x0D, 0x20}},
        {"escape values alone copy", 0xABCD01, {0x9E, 0xFF, 0x00}, {0x9E, 0xFF, 0x00}},
        {"dictionary", 0x40, {0x9E, 0x20, 0xFE, 0x9E}, {'t', 'h', 'e', 0x20, 0x9E}},
        {"every code", 0x40, {0x80, 0x88, 0xA3, 0xA4, 0xFB, 0xFC, 0xFD, 0x7F, 0xFF},
         bytesOf("fromwithwitadvewhatwh\x7f\xff")},
        {"capitals", 0x04, {0xFF, 0x61, 0x62}, {0x41, 0x62}},
        {"capital escape toggles any byte", 0x04, {0xFF, 0x41, 0xFF, 0xDF, 0x20}, {0x61, 0xFF, 0x20}},
        {"explicit capital escape", 0x04 | escapes1020, {0xEF, 0x61, 0xFF, 0x61}, {0x41, 0xFF, 0x61}},
        {"literal escape in the code range never escapes", 0x40 | escapes1020, {0xCE, 0x80, 0xFE}, bytesOf("cefrom\xfe")},
        {"capitals after the dictionary", 0x44, {0xFF, 0x9E, 0x20, 0xFE, 0xFF, 0xFF, 0x80}, bytesOf("The \xdf" "from")},
        {"chess", 0x80, {0x00, 0x20, 0xC4}, {0x31, 0x2E, 0x20, 0x61, 0x35}},
        {"chess squares", 0x80, {0xC0, 0xC7, 0xF8, 0xFF}, bytesOf("a1a8h1h8")},
        {"chess reset", 0x80, {0x00, 0x20, 0x00, 0x5D, 0x00}, bytesOf("1. 2.]1.")},
        {"chess tenth move", 0x80, bytesOf(tenMoves), bytesOf(tenNumbers)},
        {"chess two bytes copied", 0x80, {0x00, 0xC4}, {0x00, 0xC4}},
        {"chess one byte copied", 0x80, {0x00}, {0x00}},
        {"line feeds", 0x10, {0x78, 0x0A, 0x20, 0x79}, {0x78, 0x0A, 0x79}},
        {"line feed drops one space", 0x10, {0x78, 0x0A, 0x20, 0x20, 0x79}, {0x78, 0x0A, 0x20, 0x79}},
        {"line feeds leave CR", 0x10, {0x0D, 0x20, 0x0A, 0x20}, {0x0D, 0x20, 0x0A}},
        {"carriage returns", 0x20, {0x0D, 0x20, 0x79, 0x0A, 0x20}, {0x0D, 0x79, 0x0A, 0x20}},
        {"CR then LF", 0x30, {0x78, 0x0D, 0x20, 0x79}, {0x78, 0x0D, 0x0A, 0x79}},
        {"CR as the last byte", 0x30, {0x78, 0x0D}, {0x78, 0x0D}},
        {"CR CR", 0x30, {0x0D, 0x0D, 0x0D}, {0x0D, 0x0A, 0x0D}},
        {"chess before the dictionary", 0x80 | 0x40, {0x00, 0x20, 0xC4, 0x9E}, bytesOf("1. a5the")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decode d(c.input, c.flags);
        EXPECT_EQ(d.result, static_cast<int64_t>(c.output.size()));
        EXPECT_EQ(d.dst, c.output);
        EXPECT_EQ(d.sideConsumed, 0u);
    }
}

// An escape as the last byte produces nothing and nothing behind the input
// is read (the input buffer ends there).
TEST(TextTransform, EscapeAsTheLastByte) {
    for (auto [flags, input, output] : {std::tuple{0x04u, Bytes{0x61, 0xFF}, Bytes{0x61}},
                                        std::tuple{0x40u, Bytes{0x61, 0xFE}, Bytes{0x61}},
                                        std::tuple{0x44u, Bytes{0xFE}, Bytes{}}, std::tuple{0x04u, Bytes{0xFF}, Bytes{}}}) {
        SCOPED_TRACE(flags);
        Decode d(input, flags);
        EXPECT_EQ(d.dst, output);
    }
}

TEST(TextTransform, LineBreakStep) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::string input;
        std::vector<uint32_t> symbols;
        std::string output;
    };
    const std::string line25 = "a b c d e f g h i j k l m n o p q r s t u v w x y z";
    const std::vector<Case> cases = {
        // Symbol 0: counting the space at which it was decoded as the first,
        // the 8th space becomes the line end; the 9th space decodes the next symbol.
        {"symbol 0", 0x08, "a b c d e f g h i j", {0, 18}, "a b c d e f g h\ni j"},
        {"symbol 0 with CR", 0x28, "a b c d e f g h i", {0}, "a b c d e f g h\ri"},
        {"symbol 0, CR LF", 0x38, "a b c d e f g h i", {0}, "a b c d e f g h\r\ni"},
        {"symbol 0 with LF and bit 4", 0x18, "a b c d e f g h i", {0}, "a b c d e f g h\ni"},
        // A line end resets the count, keeps the symbol and drops one space after it.
        {"line end resets the count", 0x08, "a b c\n d e f g h i j k l", {0}, "a b c\nd e f g h i j k\nl"},
        {"line end drops only one space", 0x08, "a\n  b", {18}, "a\n b"},
        {"CR line end keeps LF", 0x28, "a\r b\n c", {18}, "a\rb\n c"},
        {"CR line end gets its LF", 0x38, "a\r b\n c", {18}, "a\r\nb\n c"},
        {"symbol 17 breaks at the 25th space", 0x08, line25, {17}, "a b c d e f g h i j k l m n o p q r s t u v w x y\nz"},
        // The 26th space decodes the next symbol and counts as its first.
        {"symbol 18 lets 25 spaces pass", 0x08, line25 + " a b c d e f g h", {18, 0},
         line25 + " a b c d e f g\nh"},
        {"no space: four bytes all the same", 0x08, "abc\ndef", {}, "abc\ndef"},
        {"empty", 0x08, "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes side = lineSymbols(c.symbols);
        Decode d(bytesOf(c.input), c.flags, side);
        EXPECT_EQ(std::string(d.dst.begin(), d.dst.end()), c.output);
        EXPECT_EQ(d.sideConsumed, side.size());
    }
    // Side bytes outside the model's total are damaged data.
    Decode bad(bytesOf(" "), 0x08, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(bad.result, TT::kDamaged);
}

TEST(TextTransform, SubstitutionTableIsNotSupported) {
    for (uint32_t flags : {0x02u, 0x03u, 0xFEu, 0x123402u}) {
        SCOPED_TRACE(flags);
        Decode d({0x61, 0x62}, flags, {}, 16);
        EXPECT_EQ(d.result, TT::kUnsupported);
        EXPECT_EQ(d.dst, Bytes(16, 0));
    }
    EXPECT_THROW(writer::encodeText(bytesOf("abc"), 0x02), std::invalid_argument);
}

// Each step fits its buffer exactly or the sub-block is damaged; the
// growing steps are tried as the last step (into dst) and as the first of
// two (into the first work buffer), the second of three into the other one.
TEST(TextTransform, ResultsMustFitTheirBuffers) {
    struct Case {
        const char* name;
        uint32_t flags;
        Bytes input;
        size_t needed;
    };
    const std::vector<Case> cases = {
        {"dictionary quadruples", 0x40, Bytes(1000, 0x80), 4000},
        {"dictionary near the end", 0x40, {0x61, 0x62, 0xA4, 0x80}, 8},
        {"chess move numbers", 0x80, Bytes(20, 0x00), 9 * 2 + 11 * 3},
        {"chess squares", 0x80, Bytes(30, 0xC0), 60},
        {"capitals", 0x04, {0x61, 0xFF, 0x62, 0x63}, 3},
        {"line feeds", 0x10, {0x0A, 0x20, 0x61}, 2},
        {"CR CR", 0x30, {0x0D, 0x0D, 0x0D, 0x0D}, 4},
        {"line breaks, CR LF", 0x38, Bytes(50, 0x0D), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes side = (c.flags & TT::kLineBreaks) ? lineSymbols({}) : Bytes{};
        Decode exact(c.input, c.flags, side, c.needed);
        EXPECT_EQ(exact.result, static_cast<int64_t>(c.needed));
        EXPECT_EQ(Decode(c.input, c.flags, side, c.needed - 1).result, TT::kDamaged);
        // Followed by the capital step (no escapes in the data): the step now
        // writes the first work buffer.
        if (c.flags != 0x04) {
            const uint32_t two = c.flags | TT::kCapitals;
            EXPECT_EQ(Decode(c.input, two, side, c.needed, c.needed).result, static_cast<int64_t>(c.needed));
            EXPECT_EQ(Decode(c.input, two, side, c.needed, c.needed - 1).result, TT::kDamaged);
        }
    }
    // Chess, then the dictionary, then capitals: the dictionary writes the second work buffer.
    const Bytes input = {0x00, 0x80, 0x80};
    EXPECT_EQ(Decode(input, 0xC4, {}, 10, 6, 10).result, 10);
    EXPECT_EQ(Decode(input, 0xC4, {}, 10, 6, 9).result, TT::kDamaged);
    EXPECT_EQ(Decode(input, 0xC4, {}, 10, 4, 10).result, 10);
    EXPECT_EQ(Decode(input, 0xC4, {}, 10, 3, 10).result, TT::kDamaged);
}

// Texts of several kinds.
std::string proseLines() {
    // Lines of 0 to 40 words, empty lines, double spaces, spaces after line
    // ends and trailing spaces.
    static const char* words[] = {"the", "Queen", "said", "that", "which", "of", "WHAT", "tion", "a", "for"};
    std::string t;
    for (int line = 0; line < 300; ++line) {
        const int n = (line * 7) % 41;
        if (line % 17 == 0) t += "  ";
        for (int w = 0; w < n; ++w) {
            if (w != 0) t += (line + w) % 23 == 0 ? "  " : " ";
            t += words[(line + w * 3) % 10];
        }
        if (line % 11 == 0) t += " ";
        t += "\n";
        if (line % 13 == 0) t += "\n";
        if (line % 19 == 0) t += " \n";
    }
    return t;
}

std::string longGame() {
    std::string t = "[Event \"Long\"]\n[Result \"1/2-1/2\"]\n\n";
    for (int move = 1; move <= 120; ++move) {
        t += std::to_string(move) + ". ";
        t += std::string(1, static_cast<char>('a' + move % 8)) + std::to_string(1 + move % 8) + " Nf" +
             std::to_string(1 + (move * 3) % 8) + (move % 6 == 0 ? "\n" : " ");
    }
    return t + "1/2-1/2\n";
}

std::string withCrLf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string withoutCr(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

std::vector<std::pair<std::string, std::string>> sampleTexts() {
    const auto corpus = [](const char* name) { return test::readAll(test::corpusDir() / name); };
    const std::string alice = corpus("alice29.txt").substr(0, 40000);  // CR LF
    const std::string games = test::readAll(test::sourceDir() / "tests/data/games.pgn");
    return {
        {"alice CR LF", alice},
        {"alice LF", withoutCr(alice)},
        {"asyoulik LF", corpus("asyoulik.txt").substr(0, 30000)},
        {"asyoulik CR LF", withCrLf(corpus("asyoulik.txt").substr(0, 30000))},
        {"cp.html", corpus("cp.html")},
        {"fields.c", corpus("fields.c")},
        {"xargs.1", corpus("xargs.1")},
        {"own source", test::readAll(test::sourceDir() / "src/codec/block_decoder.cpp")},
        {"prose lines", proseLines()},
        {"prose lines CR LF", withCrLf(proseLines())},
        {"prose lines CR", [] { std::string s = proseLines(); for (char& c : s) if (c == '\n') c = '\r'; return s; }()},
        {"games.pgn", games},
        {"games.pgn CR LF", withCrLf(games)},
        {"long game", longGame()},
        {"escape bytes and codes", std::string("\xff\xfe\x80\xfd\x01\x02 \r\n x\r\n", 14)},
        {"short", "ab"},
        {"empty", ""},
    };
}

bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c == 0 || c >= 0x80) return false;
    return true;
}

// Every flag combination the writer supports, with default and explicit
// escapes: whatever the encoder accepts decodes to the text, and the decoder
// takes exactly the side bytes the encoder made.
TEST(TextEncoder, EveryFlagCombinationRoundTrips) {
    const uint32_t lowEscapes = writer::explicitEscapeFlags(0x01, 0x02);  // below 0xC0, for chess
    const uint32_t codeEscapes = 0x201001;                                // literal escape 0xCE is a code
    for (const auto& [name, text] : sampleTexts()) {
        const Bytes original = bytesOf(text);
        const bool loneCr = withCrLf(withoutCr(text)) != text && text.find('\r') != std::string::npos;
        for (uint32_t escapes : {0u, lowEscapes, codeEscapes}) {
            for (uint32_t bits = 0; bits < 64; ++bits) {
                // Bits 2..7, never bit 1.
                const uint32_t flags = escapes | (bits << 2);
                SCOPED_TRACE(name + " flags " + std::to_string(flags));
                const std::optional<writer::TypeEncoding> e = writer::encodeText(original, flags);
                const bool chess = (flags & TT::kChess) != 0;
                const bool crLfNeeded = (flags & 0x30) == 0x30;
                if (escapes == lowEscapes && isAscii(text) && !(loneCr && crLfNeeded) && text.find('\x01') == std::string::npos) {
                    EXPECT_TRUE(e.has_value());
                } else if (escapes == 0 && !chess && !(loneCr && crLfNeeded)) {
                    EXPECT_TRUE(e.has_value());
                }
                if (!e) continue;
                ASSERT_EQ(e->fields.size(), 1u);
                EXPECT_EQ(e->fields[0].value, flags);
                EXPECT_EQ(e->fields[0].width, 24u);
                EXPECT_EQ(e->side.empty(), (flags & TT::kLineBreaks) == 0);
                Decode d(e->input, flags, e->side, original.size() + 64, 4 * original.size() + 64, 4 * original.size() + 64);
                ASSERT_EQ(d.result, static_cast<int64_t>(original.size()));
                EXPECT_TRUE(d.dst == original);
                EXPECT_EQ(d.sideConsumed, e->side.size());
            }
        }
    }
}

TEST(TextEncoder, ChosenFlagsFitTheText) {
    struct Case {
        const char* name;
        std::string text;
        std::string fileName;
        uint32_t flags;  // 0xFFFFFFFF: not text
    };
    const auto corpus = [](const char* name) { return test::readAll(test::corpusDir() / name); };
    const std::string games = test::readAll(test::sourceDir() / "tests/data/games.pgn");
    const uint32_t caps = TT::kCapitals, dict = TT::kDictionary, lf = TT::kLineFeeds, cr = TT::kCarriageReturns,
                   breaks = TT::kLineBreaks;
    const std::vector<Case> cases = {
        {"English prose, CR LF", corpus("lcet10.txt"), "lcet10.txt", caps | dict | lf | cr | breaks},
        {"English prose, LF", withoutCr(corpus("plrabn12.txt")), "p.txt", caps | dict | lf | breaks},
        {"source code", corpus("fields.c"), "fields.c", caps | dict | lf},
        {"CR only", "One line\rAnother line\r", "", caps | dict | cr},
        {"binary", corpus("sum"), "sum", 0xFFFFFFFF},
        {"zeros", std::string(100, '\0'), "z", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = bytesOf(c.text);
        EXPECT_EQ(writer::looksLikeText(b), c.flags != 0xFFFFFFFF);
        if (c.flags != 0xFFFFFFFF) {
            EXPECT_EQ(writer::chooseTextFlags(b, c.fileName), c.flags);
        }
    }
    // A game record: chess notation with escapes below 0xC0.
    for (const std::string& record : {games, withCrLf(games)}) {
        const uint32_t flags = writer::chooseTextFlags(bytesOf(record), "games.pgn");
        EXPECT_NE(flags & TT::kChess, 0u);
        EXPECT_LT(TT::capitalEscapeOf(flags), 0xC0);
        EXPECT_LT(TT::literalEscapeOf(flags), 0xC0);
        EXPECT_TRUE(writer::encodeText(bytesOf(record), flags).has_value());
    }
    EXPECT_NE(writer::chooseTextFlags(bytesOf(longGame())) & TT::kChess, 0u);  // found by its [Event tag
    // A piece cut after a CR: bits 3, 4 and 5 cannot code it, so a fallback does.
    const std::string crLf = withCrLf(proseLines());
    const std::string cut = crLf.substr(0, crLf.find('\r', 1000) + 1);
    const uint32_t flags = writer::chooseTextFlags(bytesOf(cut));
    EXPECT_TRUE(writer::encodeText(bytesOf(cut), flags).has_value());
}

}  // namespace
}  // namespace unqbz
