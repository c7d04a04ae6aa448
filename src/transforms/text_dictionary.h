// The text transform's dictionary: the lower-case letter groups that the
// single bytes 0x80..0xFD stand for.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace unqbz {

inline constexpr uint32_t kFirstDictionaryCode = 0x80;
inline constexpr uint32_t kLastDictionaryCode = 0xFD;
inline constexpr uint32_t kDictionaryCodes = kLastDictionaryCode - kFirstDictionaryCode + 1;  // 126

// Entry i is the text of code 0x80 + i: two to four letters.
inline constexpr std::array<std::string_view, kDictionaryCodes> kTextDictionary = {
    "from", "have", "said", "that", "this", "tion", "were", "whic",  // 0x80
    "with", "all",  "and",  "any",  "are",  "but",  "cou",  "had",   // 0x88
    "dow",  "for",  "hav",  "her",  "him",  "his",  "man",  "mor",   // 0x90
    "not",  "out",  "now",  "one",  "you",  "she",  "the",  "was",   // 0x98
    "whe",  "wer",  "whi",  "wit",  "ad",   "al",   "ac",   "ai",    // 0xA0
    "am",   "an",   "ar",   "as",   "at",   "ea",   "en",   "ec",    // 0xA8
    "ed",   "ee",   "el",   "er",   "es",   "in",   "et",   "id",    // 0xB0
    "ie",   "ig",   "il",   "io",   "is",   "it",   "of",   "on",    // 0xB8
    "oo",   "ol",   "or",   "os",   "ou",   "ow",   "ul",   "un",    // 0xC0
    "ur",   "us",   "ba",   "be",   "ca",   "co",   "ce",   "ch",    // 0xC8
    "di",   "de",   "ge",   "gh",   "ha",   "he",   "hi",   "ho",    // 0xD0
    "ra",   "re",   "ro",   "ri",   "rs",   "la",   "li",   "le",    // 0xD8
    "lo",   "ld",   "ll",   "ly",   "si",   "se",   "so",   "sh",    // 0xE0
    "st",   "ss",   "ma",   "mi",   "me",   "ne",   "nc",   "nd",    // 0xE8
    "ng",   "nt",   "pe",   "pa",   "ta",   "ti",   "te",   "th",    // 0xF0
    "to",   "tr",   "wa",   "ve",   "what", "wh",                    // 0xF8
};

constexpr bool isDictionaryCode(uint32_t b) { return b >= kFirstDictionaryCode && b <= kLastDictionaryCode; }

}  // namespace unqbz
