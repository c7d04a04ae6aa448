// Entry names: the two stored name alphabets, their mapping to characters
// (with case folding and the portable subset), and pattern matching for
// member selection.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace unqbz {

enum NameAlphabet : uint32_t { portableAlphabet = 0, extendedAlphabet = 1 };

// Symbol counts of the two alphabets, the end symbol 0 included.
inline constexpr uint32_t portableSymbolCount = 69;
inline constexpr uint32_t extendedSymbolCount = 220;
inline constexpr uint32_t maxNameSymbols = 512;

struct CharacterMap {
    std::array<uint8_t, 256> toCharacter{};
    std::array<uint8_t, 256> toSymbol{};
    uint32_t alphabet = portableAlphabet;
};

CharacterMap buildCharacterMap(uint32_t alphabet);
void mapSymbols(const CharacterMap& map, std::string& name);
void lowerCaseMap(CharacterMap& map);
void upperCaseMap(CharacterMap& map);
void restrictToPortable(CharacterMap& map);

// Whole-name wildcard match ('?' one character, '*' any run, '/' included);
// ASCII letters compare without case and '\' equals '/'.
bool matchPattern(std::string_view name, std::string_view pattern);

// The part after the last '/' or '\' (the whole name when there is none).
std::string_view baseName(std::string_view path);

}  // namespace unqbz
