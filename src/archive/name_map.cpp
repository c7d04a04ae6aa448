#include "archive/name_map.h"

#include <string_view>

namespace unqbz {

namespace {

constexpr std::string_view portableCharacters =
    "- /.~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";

bool excludedFromExtended(unsigned c) {
    return c == '"' || c == '*' || c == ':' || c == '?' || c == '\\' || c == '_';
}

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
        for (unsigned c = 32; c < 256; ++c)
            if (!excludedFromExtended(c)) map.toCharacter[s++] = static_cast<uint8_t>(c);
        last = s;  // '_' follows the 218 byte values
    }
    map.toSymbol.fill(static_cast<uint8_t>(last));
    for (uint32_t s = last + 1; s-- > 0;) map.toSymbol[map.toCharacter[s]] = static_cast<uint8_t>(s);
    map.toSymbol['\\'] = map.toSymbol['/'];
    return map;
}

void mapSymbols(const CharacterMap& map, std::string& name) {
    for (char& c : name) c = static_cast<char>(map.toCharacter[static_cast<uint8_t>(c)]);
}

void lowerCaseMap(CharacterMap& map) {
    for (unsigned l = 'A'; l <= 'Z'; ++l) {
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

void restrictToPortable(CharacterMap& map) {
    for (uint8_t& c : map.toCharacter)
        if (c != 0 && portableCharacters.find(static_cast<char>(c)) == std::string_view::npos) c = '_';
}

bool matchPattern(std::string_view name, std::string_view pattern) {
    if ((name.size() + 1) + (pattern.size() + 1) > 2048) return false;
    // Iterative form of the backtracking search: on a mismatch, resume after
    // the most recent '*' one name position further on.
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            starP = p;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || foldForMatch(pattern[p]) == foldForMatch(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string_view baseName(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace unqbz
