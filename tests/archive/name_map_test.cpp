/*
 * Checks how stored name symbols become characters and how finished names are matched, converted
 * and split. The first tests compare the reader's maps with the writer's symbols and probe the
 * ends of the tables. The folding test changes a map in place and decodes with it symbols that
 * came from an unchanged map. The remaining tests work on plain strings: wildcard patterns, code
 * page conversion to UTF-8 and the last part of a path.
 */
#include "archive/name_map.h"

#include <gtest/gtest.h>

#include <optional>

#include "writer/archive/directory_writer.h"

namespace unqbz {
namespace {

// mapSymbols works in place on a string, so the symbol values are first copied into one byte for
// byte.
std::string mapped(const CharacterMap& map, std::vector<uint8_t> symbols) {
    std::string s(symbols.begin(), symbols.end());
    mapSymbols(map, s);
    return s;
}

// Writer and reader must agree on the numbering. Letters run in sequence: with 'a' at 16, 't' is
// 16 + 19 = 35; in the extended alphabet 'a' is 60 and 't' 79.
TEST(NameMap, SymbolsOfBothAlphabets) {
    writer::EntryLayout entry{"a.txt"};
    EXPECT_EQ(writer::nameSymbols(entry, portableAlphabet), (std::vector<uint8_t>{16, 4, 35, 39, 35}));
    EXPECT_EQ(writer::nameSymbols(entry, extendedAlphabet), (std::vector<uint8_t>{60, 13, 79, 83, 79}));
    EXPECT_EQ(mapped(buildCharacterMap(portableAlphabet), {16, 4, 35, 39, 35}), "a.txt");
    EXPECT_EQ(mapped(buildCharacterMap(extendedAlphabet), {60, 13, 79, 83, 79}), "a.txt");
}

TEST(NameMap, TablesCoverTheAlphabets) {
    const CharacterMap portable = buildCharacterMap(portableAlphabet);
    EXPECT_EQ(portable.toCharacter[3], '/');
    EXPECT_EQ(portable.toCharacter[68], '_');
    EXPECT_EQ(portable.toCharacter[69], '_');
    // Both slashes share one symbol, so a backslash comes back as '/'. A character without a
    // symbol of its own, such as '*', gets 68 and comes back as '_'.
    EXPECT_EQ(portable.toSymbol['\\'], 3);
    EXPECT_EQ(portable.toSymbol['*'], 68);
    const CharacterMap extended = buildCharacterMap(extendedAlphabet);
    EXPECT_EQ(extended.toCharacter[1], ' ');
    EXPECT_EQ(extended.toCharacter[218], 255);
    EXPECT_EQ(extended.toCharacter[219], '_');
    EXPECT_EQ(extended.toSymbol['_'], 219);
    EXPECT_EQ(extended.toSymbol['\\'], extended.toSymbol['/']);
    // Symbol 0 is left out. The others must survive the way to a character and back, which means
    // no two share a character. The portable table could not pass this, since 68 and 69 both give
    // '_'.
    for (unsigned s = 1; s < extendedSymbolCount; ++s) EXPECT_EQ(extended.toSymbol[extended.toCharacter[s]], s);
}

TEST(NameMap, CaseFoldingAndPortableSubset) {
    // Folding changes the characters the map gives out, not the symbols, so names are folded while
    // they are decoded.
    CharacterMap lower = buildCharacterMap(portableAlphabet);
    lowerCaseMap(lower);
    std::string upperName = "README.TXT";
    std::string symbols;
    const CharacterMap plain = buildCharacterMap(portableAlphabet);
    for (char c : upperName) symbols.push_back(static_cast<char>(plain.toSymbol[static_cast<uint8_t>(c)]));
    std::string s = symbols;
    mapSymbols(lower, s);
    EXPECT_EQ(s, "readme.txt");

    CharacterMap upper = buildCharacterMap(extendedAlphabet);
    upperCaseMap(upper);
    const CharacterMap ext = buildCharacterMap(extendedAlphabet);
    std::string name = "readme.txt\xE9";
    std::string sym;
    // The cast to uint8_t matters for 0xE9: where char is signed, the index would be negative.
    for (char c : name) sym.push_back(static_cast<char>(ext.toSymbol[static_cast<uint8_t>(c)]));
    s = sym;
    mapSymbols(upper, s);
    EXPECT_EQ(s, "README.TXT\xE9");  // only ASCII letters fold

    // Symbols keep their extended numbering; those whose character the portable alphabet lacks now
    // decode to '_'.
    CharacterMap portableOnly = buildCharacterMap(extendedAlphabet);
    restrictToPortable(portableOnly);
    std::string cafe;
    for (char c : std::string("caf\xE9.txt")) cafe.push_back(static_cast<char>(ext.toSymbol[static_cast<uint8_t>(c)]));
    mapSymbols(portableOnly, cafe);
    EXPECT_EQ(cafe, "caf_.txt");
}

TEST(NameMap, Patterns) {
    struct Case { const char* name; const char* pattern; bool match; };
    // Case is ignored for ASCII letters, both slashes are equal, and '*' also crosses folders.
    // "abcb" against "a*b" needs a second try: stopping at the first 'b' leaves "cb" over, so the
    // star has to reach further. A star cannot end inside a UTF-8 sequence, which is why "a*\xAC"
    // "b" fails.
    const Case cases[] = {
        {"a.txt", "*.TXT", true},       {"A.TXT", "*.txt", true},     {"a.Txt", "*.Txt", true},
        {"docs/a.txt", "docs\\*.txt", true}, {"a.txt", "docs\\*.txt", false},
        {"anything/at/all", "*", true}, {"", "*", true},              {"", "", true},
        {"ab", "a*b", true},            {"axb", "a*b", true},         {"a/x/b", "a*b", true},
        {"abc", "a?c", true},           {"ac", "a?c", false},         {"abcb", "a*b", true},
        {"abc", "a*b", false},          {"aaab", "a**a*b", true},     {"x.txt", "*.txt*", true},
        {"\xC9t\xE9", "\xE9t\xE9", false},
        // '?' is one character: a UTF-8 sequence, or any other single byte.
        {"caf\xC3\xA9.txt", "caf?.txt", true},      {"caf\xC3\xA9.txt", "caf??.txt", false},
        {"\xE2\x82\xAC", "?", true},                 {"\xE2\x82\xAC" "1", "*?", true},
        {"a\xE2\x82\xAC" "b", "*?b", true},         {"a\xE2\x82\xAC" "b", "a*\xAC" "b", false},
        {"caf\xE9.txt", "caf?.txt", true},           {"\xE9\xFC", "??", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9*", true},    {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matchPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    // Stars alone would match any name, so the refusal comes from a limit. For a name of 1500
    // characters it lies between 546 and 547 stars.
    EXPECT_FALSE(matchPattern(std::string(1500, 'a'), std::string(547, '*')));
    EXPECT_TRUE(matchPattern(std::string(1500, 'a'), std::string(546, '*')));
}

TEST(NameMap, CodePageConversion) {
    // An absent code page means that the bytes are shown as stored.
    struct Case {
        const char* name;
        std::optional<std::string> codePage;
        std::string stored;
        std::string shown;
    };
    // Bytes below 0x80 are never converted: 'x' and 'y' stay under IBM037, where they would mean
    // something else. A high byte that is undefined, or that would become ASCII or a control,
    // turns into '_'. So 0x81 is '_' under WINDOWS-1252, where it is undefined, and under IBM037,
    // where it is the letter a.
    const Case cases[] = {
        {"windows1252", "WINDOWS-1252", "d/caf\xE9 \xFC\x80\x9F.txt", "d/caf\xC3\xA9 \xC3\xBC\xE2\x82\xAC\xC5\xB8.txt"},
        {"cp437", "CP437", "\xE9\xFC\x80\x9F", "\xCE\x98\xE2\x81\xBF\xC3\x87\xC6\x92"},
        {"raw", std::nullopt, "caf\xE9\x80", "caf\xE9\x80"},
        {"asciiUntouched", "CP437", "- /.~09azAZ_!#$%&'()+,;<=>@[]^`{|}", "- /.~09azAZ_!#$%&'()+,;<=>@[]^`{|}"},
        {"undefinedByte", "WINDOWS-1252", "a\x81\xE9", "a_\xC3\xA9"},
        // Code pages that turn 8-bit bytes into ASCII or control characters
        // cannot change the name's structure.
        {"highBytesToAscii", "IBM037", "x\x81\xC1y", "x__y"},
        {"controlCharacters", "ISO-8859-1", "a\x85\xE9", "a_\xC3\xA9"},
        {"unknownCodePageKeepsTheBytes", "NOSUCH-CODE-PAGE", "caf\xE9", "caf\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NameConverter converter = NameConverter::forCodePage(c.codePage);
        EXPECT_EQ(converter.convert(c.stored), c.shown);
    }
}

TEST(NameMap, BaseName) {
    // The last separator of either kind counts; a name that ends in one has an empty base name.
    EXPECT_EQ(baseName("docs/sub\\a.txt"), "a.txt");
    EXPECT_EQ(baseName("a.txt"), "a.txt");
    EXPECT_EQ(baseName("docs/"), "");
}

}  // namespace
}  // namespace unqbz
