// Text sub-blocks through qbzpack and the real program: real text at every
// model level, every flag combination the writer supports, and the refusal
// of the substitution table.
#include <optional>

#include "archive/format.h"
#include "app/standard_console.h"
#include "e2e/e2e_support.h"
#include "transforms/text_transform.h"
#include "writer/transforms/text_encoder.h"

namespace unqbz::test {
namespace {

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

// Lines of 0 to 40 words, some wrapped at 8 to 25 spaces, empty lines and
// stray spaces.
std::string linesOfManyLengths() {
    static const char* words[] = {"Alice", "was", "beginning", "to", "get", "very", "tired", "of", "sitting", "by",
                                  "her", "sister", "on", "the", "bank", "and", "of", "having", "nothing", "to", "do"};
    std::string t;
    for (int line = 0; line < 400; ++line) {
        const int n = line % 5 == 0 ? (line * 13) % 41 : 9 + line % 12;
        for (int w = 0; w < n; ++w) t += std::string(w ? " " : "") + words[(line * 3 + w) % 21];
        if (line % 9 == 0) t += "  ";
        t += "\n";
        if (line % 14 == 0) t += "\n";
    }
    return t;
}

std::string gameRecord() { return readAll(sourceDir() / "tests/data/games.pgn"); }

// Real text of every kind the text type is for.
std::map<std::string, std::string> textFiles() {
    const auto corpus = [](const char* name) { return readAll(corpusDir() / name); };
    return {
        {"alice29.txt", corpus("alice29.txt")},  // CR LF
        {"alice29-lf.txt", withoutCr(corpus("alice29.txt"))},
        {"asyoulik.txt", corpus("asyoulik.txt")},  // LF
        {"asyoulik-crlf.txt", withCrLf(corpus("asyoulik.txt"))},
        {"cp.html", corpus("cp.html")},
        {"fields.c", corpus("fields.c")},
        {"grammar.lsp", corpus("grammar.lsp")},
        {"xargs.1", corpus("xargs.1")},
        {"src/block_decoder.cpp", readAll(sourceDir() / "src/codec/block_decoder.cpp")},
        {"src/text_transform.cpp", readAll(sourceDir() / "src/transforms/text_transform.cpp")},
        {"lines.txt", linesOfManyLengths()},
        {"lines-crlf.txt", withCrLf(linesOfManyLengths())},
        {"games.pgn", gameRecord()},
        {"games-crlf.pgn", withCrLf(gameRecord())},
        {"data.bin", randomBytes(20000, 11)},
    };
}

struct TextPacking {
    const char* name;
    std::vector<std::string> options;
};

class TextRoundTrips : public ::testing::TestWithParam<TextPacking> {};

TEST_P(TextRoundTrips, FilesComeBack) {
    TempDir tmp;
    const auto files = textFiles();
    for (const auto& [name, bytes] : files) writeAll(tmp / "tree" / name, bytes);
    std::vector<std::string> args = GetParam().options;
    args.push_back((tmp / "t.qbz").string());
    args.push_back((tmp / "tree").string());
    pack(args);
    ProgramResult x = unqbz({"x", (tmp / "t.qbz").string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_TRUE(treeOf(tmp / "out" / "tree") == files);
    expectTestAndVerboseListPass(tmp / "t.qbz");
}

INSTANTIATE_TEST_SUITE_P(
    Packings, TextRoundTrips,
    ::testing::Values(TextPacking{"auto_level0", {"-k", "auto", "-l", "0", "-b", "0"}},
                      TextPacking{"auto_level1", {"-k", "auto", "-l", "1"}},
                      TextPacking{"auto_level2", {"-k", "auto", "-l", "2", "-b", "1"}},
                      TextPacking{"text_level0_pieces", {"-k", "text", "-l", "0", "-b", "0", "-s", "7001"}},
                      TextPacking{"text_level1_lzp", {"-k", "text", "-l", "1", "-z", "2", "-p", "2"}},
                      TextPacking{"text_level2_blocks", {"-k", "text", "-l", "2", "-b", "0", "-B", "100000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every combination of bits 2-7 with default and with explicit escapes,
// where the writer can code the text: one block per combination with an LF
// and a CR LF text sub-block sharing the block's side data.
TEST(TextFlags, EveryCombinationAtEveryLevel) {
    TempDir tmp;
    const std::string head = readAll(corpusDir() / "fields.c").substr(0, 2500);
    const std::string lf = linesOfManyLengths().substr(0, 6000) + head + gameRecord();
    const std::string crLf = withCrLf(lf);
    writeAll(tmp / "lf.txt", lf);
    writeAll(tmp / "crlf.txt", crLf);
    const auto codes = [](const std::string& text, uint32_t flags) {
        return writer::encodeText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), flags).has_value();
    };
    std::string entries, blocks;
    std::vector<uint32_t> used;
    for (uint32_t escapes : {0u, writer::explicitEscapeFlags(0x01, 0x02)}) {
        for (uint32_t bits = 0; bits < 64; ++bits) {
            const uint32_t flags = escapes | (bits << 2);
            const bool chess = (flags & TextTransform::kChess) != 0;
            if (!codes(lf, flags) || !codes(crLf, flags)) {
                // Only chess with the default escapes, which chess notation would rewrite, is out of reach.
                EXPECT_TRUE(chess && escapes == 0) << flags;
                continue;
            }
            used.push_back(flags);
            const std::string f = std::to_string(flags);
            entries += std::string(entries.empty() ? "" : ",") + R"({"name": "f)" + f + R"(.txt", "size": )" +
                       std::to_string(lf.size() + crLf.size()) + "}";
            blocks += std::string(blocks.empty() ? "" : ",") + R"({"subBlocks": [{"kind": "text", "textFlags": )" + f +
                      R"(, "file": "lf.txt"}, {"kind": "text", "textFlags": )" + f + R"(, "file": "crlf.txt"}]})";
        }
    }
    EXPECT_GT(used.size(), 100u);
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        const std::string name = "flags" + std::to_string(level);
        packRecipe(tmp / (name + ".json"),
                   R"({"level": )" + std::to_string(level) + R"(, "blockSizeCode": 0, "entries": [)" + entries +
                       R"(], "blocks": [)" + blocks + "]}",
                   tmp / (name + ".qbz"));
        const fs::path out = tmp / ("out" + std::to_string(level));
        ProgramResult x = unqbz({"x", (tmp / (name + ".qbz")).string(), "-y", "-t" + out.string()});
        EXPECT_EQ(x.status, 0) << x.output;
        for (uint32_t flags : used) EXPECT_TRUE(readAll(out / ("f" + std::to_string(flags) + ".txt")) == lf + crLf) << flags;
        expectTestAndVerboseListPass(tmp / (name + ".qbz"));
    }
}

// A text sub-block that asks for the substitution table: the program says it
// does not have it, then message 8, exit 1; an existing file stays as it was.
TEST(TextFlags, SubstitutionTableIsRefused) {
    ZoneGuard zone;
    TempDir tmp;
    // The second block holds the refused sub-block, so the first part of
    // a.txt has been delivered when decoding stops.
    packRecipe(tmp / "s.json", R"({"level": 1, "blockSizeCode": 0,
      "entries": [{"name": "a.txt", "size": 14}],
      "blocks": [{"subBlocks": [{"kind": "plain", "text": "first part "}]},
                 {"subBlocks": [{"kind": "custom", "type": 4, "fields": [[2, 24]], "inputHex": "616263", "decodedHex": "616263"}]}]})",
               tmp / "s.qbz");
    const std::string refusal = std::string("\n").append(Console::noticeText(Notice::textTableMissing)) + "\n" +
                                format(StandardConsole::messageText(8), {});
    writeAll(tmp / "out" / "a.txt", "old contents\n");
    ProgramResult x = unqbz({"x", (tmp / "s.qbz").string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 1) << x.output;
    EXPECT_NE(x.output.find(refusal), std::string::npos) << x.output;
    EXPECT_EQ(x.output.find(format(StandardConsole::messageText(7), {})), std::string::npos) << x.output;
    EXPECT_EQ(treeOf(tmp / "out"), (std::map<std::string, std::string>{{"a.txt", "old contents\n"}}));

    ProgramResult v = unqbz({"v", (tmp / "s.qbz").string()});
    EXPECT_EQ(v.status, 1) << v.output;
    EXPECT_NE(v.output.find(refusal), std::string::npos) << v.output;
    EXPECT_EQ(unqbz({"t", (tmp / "s.qbz").string()}).status, 0);  // the quick test does not decode
}

}  // namespace
}  // namespace unqbz::test
