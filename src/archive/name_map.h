// Entry names: the two stored name alphabets, their mapping to characters
// (with case folding and the portable subset), and pattern matching for
// member selection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text_encoding.h"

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

// Turns the 8-bit characters of mapped names into UTF-8. The extended
// alphabet stores bytes 0x80-0xFF in the code page of the system that made the
// archive; each run of such bytes is converted from that code page. ASCII
// bytes are never changed, so separators, dots and the portable characters
// stay exactly as stored, and the conversion never yields an ASCII character
// other than '_': a run whose conversion would is replaced by '_' per byte.
// A byte the code page does not define, and a converted control character
// (U+0080-U+009F), become '_' too.
class NameConverter {
public:
    // Keeps every byte as it is.
    NameConverter() = default;
    explicit NameConverter(platform::CodePageConverter converter) : converter_(std::move(converter)) {}
    // For a code page name, or nothing for raw bytes. A code page that cannot
    // be opened here keeps the bytes as well.
    static NameConverter forCodePage(const std::optional<std::string>& codePage);

    std::string convert(std::string_view name);

private:
    std::optional<platform::CodePageConverter> converter_;
};

// Whole-name wildcard match ('?' one character, '*' any run, '/' included);
// ASCII letters compare without case and '\' equals '/'. Characters are
// UTF-8 sequences; any other byte counts as a character of its own.
bool matchPattern(std::string_view name, std::string_view pattern);

// The part after the last '/' or '\' (the whole name when there is none).
std::string_view baseName(std::string_view path);

}  // namespace unqbz
