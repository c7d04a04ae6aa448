/*
 * Checks how text is measured, cut and converted by bytes and characters. The UTF-8 tests walk
 * valid and malformed strings and expect each malformed byte to count as one character, so that
 * counting, offsets and truncation work on any input. The code page test converts bytes to UTF-8
 * with a replacement character for what has no meaning, and reuses and moves converters to check
 * their state.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace unqbz::platform {
namespace {

TEST(Utf8, CharacterLengths) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<size_t> lengths;
    };
    // The lengths of a case add up to the size of its text, so no byte is skipped, valid or not.
    const Case cases[] = {
        {"ascii", "ab", {1, 1}},
        {"twoBytes", "\xC3\xA9x", {2, 1}},
        {"threeBytes", "\xE2\x82\xAC", {3}},
        {"fourBytes", "\xF0\x9F\x98\x80", {4}},
        {"loneContinuation", "\x80\x9F", {1, 1}},
        {"latin1Byte", "caf\xE9", {1, 1, 1, 1}},
        {"truncatedAtTheEnd", "\xE2\x82", {1, 1}},
        {"brokenByAnAsciiByte", "\xC3x", {1, 1}},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", {1, 1, 1, 1, 1}},
        {"surrogate", "\xED\xA0\x80", {1, 1, 1}},
        {"aboveTheLastCodePoint", "\xF4\x90\x80\x80", {1, 1, 1, 1}},
        {"lastCodePoint", "\xF4\x8F\xBF\xBF", {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> lengths;
        // Each step advances by the length just found, so the function must not return 0 inside
        // the text, or the loop would not end.
        for (size_t pos = 0; pos < c.text.size(); pos += lengths.back()) lengths.push_back(utf8CharacterLength(c.text, pos));
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(utf8CharacterCount(c.text), c.lengths.size());
    }
    // Two characters take 1 + 2 = 3 bytes. The literal is split because "b" is a hex digit and
    // would otherwise join the escape before it.
    EXPECT_EQ(utf8CharacterOffset("a\xC3\xA9" "b", 2), 3u);
    // A count beyond the end gives the size of the text.
    EXPECT_EQ(utf8CharacterOffset("ab", 5), 2u);
}

TEST(Utf8, TruncationKeepsWholeCharacters) {
    std::string text = "ab\xE2\x82\xAC";
    // The text has 5 bytes, the last three forming one character. A limit of 4 falls inside it, so
    // the whole character goes and 2 bytes remain.
    truncateToBytes(text, 4);
    EXPECT_EQ(text, "ab");
    text = "ab\xE2\x82\xAC";
    truncateToBytes(text, 5);
    EXPECT_EQ(text, "ab\xE2\x82\xAC");
    text = "caf\xE9";
    truncateToBytes(text, 3);
    EXPECT_EQ(text, "caf");
}

// The expected characters are those of the published code page tables.
TEST(CodePages, ConvertToUtf8) {
    struct Case {
        const char* codePage;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"WINDOWS-1252", "\xE9\xFC\x80\x9F", "\xC3\xA9\xC3\xBC\xE2\x82\xAC\xC5\xB8"},  // é ü € Ÿ
        {"CP437", "\xE9\xFC\x80\x9F", "\xCE\x98\xE2\x81\xBF\xC3\x87\xC6\x92"},         // Θ ⁿ Ç ƒ
        {"CP850", "\x82\xA4", "\xC3\xA9\xC3\xB1"},                                      // é ñ
        {"ISO-8859-2", "\xB1\xE6", "\xC4\x85\xC4\x87"},                                 // ą ć
        {"WINDOWS-1252", "\x81", "_"},        // not defined in the code page
        {"WINDOWS-1252", "a\x8D" "b", "a_b"},  // the bytes after it go on
        {"UTF-8", "\xC3", "_"},              // an incomplete character at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        std::optional<CodePageConverter> converter = CodePageConverter::open(c.codePage);
        ASSERT_TRUE(converter);
        // Text already in the output must survive: the converter appends.
        std::string out = "<";
        converter->convert(c.bytes, out, '_');
        EXPECT_EQ(out, "<" + c.utf8);
        // The converter starts afresh for every text.
        std::string again;
        converter->convert(c.bytes, again, '_');
        EXPECT_EQ(again, c.utf8);
    }
    EXPECT_FALSE(CodePageConverter::open("NOSUCH"));
    EXPECT_FALSE(CodePageConverter::open(""));
    // A moved converter keeps working; the moved-from one owns nothing.
    std::optional<CodePageConverter> first = CodePageConverter::open("CP437");
    ASSERT_TRUE(first);
    // The moved-from converter still sits in the optional and is destroyed at the end of the test,
    // so its destructor must cope with owning nothing.
    CodePageConverter second(std::move(*first));
    std::string out;
    second.convert("\x80", out, '_');
    EXPECT_EQ(out, "\xC3\x87");
}

}  // namespace
}  // namespace unqbz::platform
