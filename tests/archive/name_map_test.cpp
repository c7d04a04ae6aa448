#include "archive/name_map.h"

#include <gtest/gtest.h>

#include "writer/archive/directory_writer.h"

namespace unqbz {
namespace {

std::string mapped(const CharacterMap& map, std::vector<uint8_t> symbols) {
    std::string s(symbols.begin(), symbols.end());
    mapSymbols(map, s);
    return s;
}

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
    EXPECT_EQ(portable.toSymbol['\\'], 3);
    EXPECT_EQ(portable.toSymbol['*'], 68);
    const CharacterMap extended = buildCharacterMap(extendedAlphabet);
    EXPECT_EQ(extended.toCharacter[1], ' ');
    EXPECT_EQ(extended.toCharacter[218], 255);
    EXPECT_EQ(extended.toCharacter[219], '_');
    EXPECT_EQ(extended.toSymbol['_'], 219);
    EXPECT_EQ(extended.toSymbol['\\'], extended.toSymbol['/']);
    for (unsigned s = 1; s < extendedSymbolCount; ++s) EXPECT_EQ(extended.toSymbol[extended.toCharacter[s]], s);
}

TEST(NameMap, CaseFoldingAndPortableSubset) {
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
    for (char c : name) sym.push_back(static_cast<char>(ext.toSymbol[static_cast<uint8_t>(c)]));
    s = sym;
    mapSymbols(upper, s);
    EXPECT_EQ(s, "README.TXT\xE9");  // only ASCII letters fold

    CharacterMap portableOnly = buildCharacterMap(extendedAlphabet);
    restrictToPortable(portableOnly);
    std::string cafe;
    for (char c : std::string("caf\xE9.txt")) cafe.push_back(static_cast<char>(ext.toSymbol[static_cast<uint8_t>(c)]));
    mapSymbols(portableOnly, cafe);
    EXPECT_EQ(cafe, "caf_.txt");
}

TEST(NameMap, Patterns) {
    struct Case { const char* name; const char* pattern; bool match; };
    const Case cases[] = {
        {"a.txt", "*.TXT", true},       {"A.TXT", "*.txt", true},     {"a.Txt", "*.Txt", true},
        {"docs/a.txt", "docs\\*.txt", true}, {"a.txt", "docs\\*.txt", false},
        {"anything/at/all", "*", true}, {"", "*", true},              {"", "", true},
        {"ab", "a*b", true},            {"axb", "a*b", true},         {"a/x/b", "a*b", true},
        {"abc", "a?c", true},           {"ac", "a?c", false},         {"abcb", "a*b", true},
        {"abc", "a*b", false},          {"aaab", "a**a*b", true},     {"x.txt", "*.txt*", true},
        {"\xC9t\xE9", "\xE9t\xE9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matchPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    EXPECT_FALSE(matchPattern(std::string(1500, 'a'), std::string(547, '*')));
    EXPECT_TRUE(matchPattern(std::string(1500, 'a'), std::string(546, '*')));
}

TEST(NameMap, BaseName) {
    EXPECT_EQ(baseName("docs/sub\\a.txt"), "a.txt");
    EXPECT_EQ(baseName("a.txt"), "a.txt");
    EXPECT_EQ(baseName("docs/"), "");
}

}  // namespace
}  // namespace unqbz
