// Characters of the host: stepping through UTF-8 text (what terminals and file
// names use here) and conversion from a legacy 8-bit code page with iconv.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace unqbz::platform {

// Bytes taken by the character that starts at text[pos] (pos < text.size()):
// a whole well-formed UTF-8 sequence (no overlong forms, surrogates or values
// above U+10FFFF), or 1 for any other byte, so that text that is not UTF-8
// counts one character per byte. Never more than text.size() - pos.
size_t utf8CharacterLength(std::string_view text, size_t pos);

// Characters in text, counted as utf8CharacterLength steps through it.
size_t utf8CharacterCount(std::string_view text);

// The byte offset of character number index (the size when text has fewer).
size_t utf8CharacterOffset(std::string_view text, size_t index);

// Drops characters from the end until text has at most maxBytes bytes; never
// leaves part of a character behind.
void truncateToBytes(std::string& text, size_t maxBytes);

// One iconv conversion from a code page to UTF-8.
class CodePageConverter {
public:
    // Nothing when the name is empty, or iconv knows no code page of that name.
    static std::optional<CodePageConverter> open(const std::string& codePage);
    ~CodePageConverter();
    CodePageConverter(CodePageConverter&& other) noexcept;
    CodePageConverter& operator=(CodePageConverter&&) = delete;
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    // Appends the UTF-8 form of the bytes to out, starting from the code
    // page's initial state. A byte that starts no valid character of the code
    // page, and an incomplete character at the end, give replacement instead
    // (once per byte); the bytes after it are converted on.
    void convert(std::string_view bytes, std::string& out, char replacement);

private:
    explicit CodePageConverter(iconv_t descriptor) : descriptor_(descriptor) {}
    iconv_t descriptor_;
};

}  // namespace unqbz::platform
