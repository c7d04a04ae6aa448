/*
 * Turns the symbol numbers of stored names into characters, then into UTF-8, and matches the
 * resulting names against wildcard patterns. buildCharacterMap fills a pair of tables, one for
 * each direction, which the case and portable-subset functions edit in place. Those edits must
 * come before mapSymbols, which only reads the finished table. NameConverter works on the mapped
 * bytes afterwards, and matchPattern and baseName need no map at all.
 */
#include "archive/name_map.h"

#include <string_view>

namespace unqbz {

namespace {

// The order is part of the format: the character at position i is symbol i + 1, so 'a' at position
// 15 is symbol 16. restrictToPortable also uses the string as a set.
constexpr std::string_view portableCharacters =
    "- /.~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";

// '_' is left out here because it takes the last symbol instead; the other five have no symbol of
// their own.
bool excludedFromExtended(unsigned c) {
    return c == '"' || c == '*' || c == ':' || c == '?' || c == '\\' || c == '_';
}

constexpr char kReplacement = '_';

unsigned char foldForMatch(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c == '\\') return '/';
    return static_cast<unsigned char>(c);
}

}  // namespace

CharacterMap buildCharacterMap(uint32_t alphabet) {
    CharacterMap map;
    map.alphabet = alphabet;
    uint32_t last = 0;  // highest symbol of the alphabet (its '_')
    map.toCharacter.fill('_');
    map.toCharacter[0] = 0;
    if (alphabet == portableAlphabet) {
        for (size_t i = 0; i < portableCharacters.size(); ++i)
            map.toCharacter[i + 1] = static_cast<uint8_t>(portableCharacters[i]);
        last = portableSymbolCount - 1;
    } else {
        uint32_t s = 1;
        // Skipped values leave no gap in the numbering: '!' (33) is symbol 2, '"' (34) is skipped
        // and '#' (35) is symbol 3.
        for (unsigned c = 32; c < 256; ++c)
            if (!excludedFromExtended(c)) map.toCharacter[s++] = static_cast<uint8_t>(c);
        last = s;  // '_' follows the 218 byte values
    }
    // A character outside the alphabet gets the symbol of '_'.
    map.toSymbol.fill(static_cast<uint8_t>(last));
    for (uint32_t s = last + 1; s-- > 0;) map.toSymbol[map.toCharacter[s]] = static_cast<uint8_t>(s);
    map.toSymbol['\\'] = map.toSymbol['/'];
    return map;
}

// Works in place, so a second call would take characters for symbols. The cast keeps bytes from
// 0x80 up from becoming negative indexes.
void mapSymbols(const CharacterMap& map, std::string& name) {
    for (char& c : name) c = static_cast<char>(map.toCharacter[static_cast<uint8_t>(c)]);
}

void lowerCaseMap(CharacterMap& map) {
    for (unsigned l = 'A'; l <= 'Z'; ++l) {
        // This must precede the next line, which overwrites the symbol of the capital. In the
        // portable alphabet symbol 42 ('A') now yields 'a', and 'A' then maps to symbol 16. A
        // later upperCaseMap changes nothing, as both cases already share one symbol.
        map.toCharacter[map.toSymbol[l]] = map.toCharacter[map.toSymbol[l + 32]];
        map.toSymbol[l] = map.toSymbol[l + 32];
    }
}

void upperCaseMap(CharacterMap& map) {
    for (unsigned l = 'a'; l <= 'z'; ++l) {
        map.toCharacter[map.toSymbol[l]] = map.toCharacter[map.toSymbol[l - 32]];
        map.toSymbol[l] = map.toSymbol[l - 32];
    }
}

NameConverter NameConverter::forCodePage(const std::optional<std::string>& codePage) {
    if (!codePage) return NameConverter();
    std::optional<platform::CodePageConverter> converter = platform::CodePageConverter::open(*codePage);
    return converter ? NameConverter(std::move(*converter)) : NameConverter();
}

std::string NameConverter::convert(std::string_view name) {
    if (!converter_) return std::string(name);
    std::string out;
    out.reserve(name.size() + name.size() / 2);
    std::string run;
    for (size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            out += name[i++];
            continue;
        }
        size_t end = i;
        while (end < name.size() && static_cast<unsigned char>(name[end]) >= 0x80) ++end;
        run.clear();
        converter_->convert(name.substr(i, end - i), run, kReplacement);
        // Copied over in one pass: C2 80 .. C2 9F, the control characters
        // U+0080-U+009F, become the replacement.
        const size_t start = out.size();
        bool usable = true;
        for (size_t k = 0; k < run.size() && usable; ++k) {
            const auto b = static_cast<unsigned char>(run[k]);
            usable = b >= 0x80 || b == kReplacement;
            if (b == 0xC2 && k + 1 < run.size() && static_cast<unsigned char>(run[k + 1]) < 0xA0) {
                out += kReplacement;
                ++k;
            } else {
                out += run[k];
            }
        }
        // Drops what was copied of this run and writes one '_' per stored byte, so a rejected run
        // of three bytes gives "___".
        if (!usable) {
            out.resize(start);
            out.append(end - i, kReplacement);
        }
        i = end;
    }
    return out;
}

// Changes only toCharacter; toSymbol keeps its entries. The end symbol 0 stays 0.
void restrictToPortable(CharacterMap& map) {
    for (uint8_t& c : map.toCharacter)
        if (c != 0 && portableCharacters.find(static_cast<char>(c)) == std::string_view::npos) c = '_';
}

bool matchPattern(std::string_view name, std::string_view pattern) {
    // Name and pattern may total 2046 bytes; beyond that even "*" does not match.
    if ((name.size() + 1) + (pattern.size() + 1) > 2048) return false;
    using platform::utf8CharacterLength;
    // Iterative form of the backtracking search: on a mismatch, resume after
    // the most recent '*' one name character further on. Both positions
    // always stand at the start of a character.
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        const size_t nameLength = utf8CharacterLength(name, n);
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            // The '*' first stands for nothing and grows only on a mismatch.
            starP = p;
            starN = n;
            continue;
        }
        bool matched = false;
        size_t patternLength = 0;
        if (p < pattern.size()) {
            patternLength = utf8CharacterLength(pattern, p);
            if (pattern[p] == '?') {
                matched = true;
            } else if (patternLength == nameLength) {
                matched = true;
                for (size_t i = 0; i < nameLength && matched; ++i)
                    matched = foldForMatch(pattern[p + i]) == foldForMatch(name[n + i]);
            }
        }
        if (matched) {
            p += patternLength;
            n += nameLength;
        } else if (starP != std::string_view::npos) {
            // With "aab" against "*ab", the second 'a' fails against 'b'; the search restarts at
            // pattern position 1 and name position 1, where "ab" matches.
            p = starP;
            starN += utf8CharacterLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The result points into path, and is empty when path ends in a separator.
std::string_view baseName(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace unqbz
