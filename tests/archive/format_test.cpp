/*
 * Checks the text formatter through tables of format string, arguments and exact result. The first
 * test fixes what the conversions, flags and widths do, including odd input such as missing
 * arguments. The next shows that control characters in text arguments come out escaped, and that
 * this happens before widths are applied. The last two cover the shortening of long names and the
 * removal of widths from text conversions.
 */
#include "archive/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unqbz {
namespace {

// The format string doubles as the failure message. The arguments sit in a vector so that rows can
// hold different numbers of them.
struct Case {
    const char* text;
    std::vector<FormatArg> args;
    std::string expected;
};

// Sixty characters, all different, so a wrong cut position changes the result.
const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";

TEST(Format, EveryConversionAndFlag) {
    static const uint8_t bytes[] = {0x00, 0xAB, 0x10, 0xFF};
    // A dot groups integer digits in thousands, but on a zero-flagged %s it asks for leading dots:
    // "%05.s" turns "abcdefgh" into "...gh", while "%03.s" leaves just "def". Halves round away
    // from zero, 2.5 to 3 and -1.0625 to -1.063. With "%.10f" the digits stop at 0.12345679 and
    // zeros fill the rest. A missing number prints as 0, a missing text as nothing, an unknown
    // conversion as its letter.
    const std::vector<Case> cases = {
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%d", {int32_t{-5}}, "-5"},
        {"%5d|", {int32_t{42}}, "   42|"},
        {"%-5d|", {int32_t{42}}, "42   |"},
        {"%05d", {int32_t{-42}}, "-0042"},
        {"%d", {int32_t{INT32_MIN}}, "-2147483648"},
        {"%.d", {int32_t{1234567}}, "1,234,567"},
        {"%.d", {int32_t{-1234}}, "-1,234"},
        {"%.u", {uint32_t{999}}, "999"},
        {"%.u", {uint32_t{1000}}, "1,000"},
        {"%u", {uint32_t{4294967295u}}, "4294967295"},
        {"%U", {uint64_t{18446744073709551615ull}}, "18446744073709551615"},
        {"%.U", {uint64_t{12345678901234ull}}, "12,345,678,901,234"},
        {"%12.U|", {uint64_t{1234567}}, "   1,234,567|"},
        {"%x", {uint32_t{0xDEADBEEF}}, "deadbeef"},
        {"%08x", {uint32_t{255}}, "000000ff"},
        {"%c", {FormatArg::character('A')}, "A"},
        {"[%c]", {FormatArg::character('\0')}, "[ ]"},
        {"%3c", {FormatArg::character('A')}, "  A"},
        {"%f", {1.5}, "1.500000"},
        {"%.2f", {0.125}, "0.13"},
        {"%.0f", {2.5}, "3"},
        {"%.1f", {9.96}, "10.0"},
        {"%.1f", {(4.0 * 524288 + 0xFFFFF) / 1048576}, "3.0"},
        {"%.2f", {(0x200000 + 2.0 * 3 * 0x2FFFFF + 0x10000) / 1048576}, "20.06"},
        {"%.10f", {0.1234567891}, "0.1234567900"},
        {"%.3f", {-1.0625}, "-1.063"},
        {"%8.2f|", {3.14159}, "    3.14|"},
        {"%08.2f", {-3.14159}, "-0003.14"},
        {"%s", {"text"}, "text"},
        {"%8s|", {"ab"}, "      ab|"},
        {"%-8s|", {"ab"}, "ab      |"},
        {"%3s", {"abcdef"}, "abcdef"},
        {"%03s", {"abcdef"}, "def"},
        {"%03.s", {"abcdef"}, "def"},
        {"%05.s", {"abcdefgh"}, "...gh"},
        {"%060.s", {sixty}, sixty},
        {"%050.s", {sixty}, "..." + sixty.substr(13)},
        {"%00.s", {""}, ""},
        // Widths count characters: UTF-8 sequences count one each.
        {"%6s|", {"caf\xC3\xA9"}, "  caf\xC3\xA9|"},
        {"%-5s|", {"\xE2\x82\xAC"}, "\xE2\x82\xAC    |"},
        {"%02s", {"a\xC3\xA9\xC3\xBC"}, "\xC3\xA9\xC3\xBC"},
        {"%05.s", {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, "...\xC3\xA9\xC3\xA9"},
        {"%4s|", {"\xE9\xFC"}, "  \xE9\xFC|"},
        {"%z", {FormatArg::bytes(bytes)}, "00ab10ff"},
        {"%q%y", {}, "qy"},
        {"%s=%u, %s=%d", {"a", uint32_t{1}, "b", int32_t{-2}}, "a=1, b=-2"},
        {"%d and %s", {}, "0 and "},
        {"trailing %", {}, "trailing "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.text, std::span<const FormatArg>(c.args)), c.expected) << c.text;
    }
}

TEST(Format, ControlsInTextsAreShownEscaped) {
    // Hides the outer Case, as these rows need a text and its escaped form but no arguments.
    struct Case {
        std::string text;
        std::string shown;
    };
    // The text with a zero byte is built with its length, 8, because a plain literal would end at
    // the zero.
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {std::string("nul\0byte", 8), "nul\\000byte"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"esc\x1B[31mred", "esc\\033[31mred"},
        {"\x01\x1F", "\\001\\037"},
        {"del\x7F", "del\\177"},
        // C1 controls as UTF-8 (U+0085, U+009B) and as lone bytes.
        {"\xC2\x85nel \xC2\x9B", "\\302\\205nel \\302\\233"},
        {"raw\x9B[m \x80", "raw\\233[m \\200"},
        // Other characters stay: U+00A0, an e with accent, the euro sign (its
        // continuation byte 0x82 is no control), raw Latin-1 bytes, backslashes.
        {"\xC2\xA0" "caf\xC3\xA9 \xE2\x82\xAC \xE9\xFF a\\b", "\xC2\xA0" "caf\xC3\xA9 \xE2\x82\xAC \xE9\xFF a\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControls(c.text), c.shown) << c.shown;
        // Holds in both directions: a text has controls exactly when escaping changes it.
        EXPECT_EQ(hasControls(c.text), c.text != c.shown) << c.shown;
        // Escaping twice is harmless because backslashes are left alone; if they were doubled, an
        // escaped name would grow with each pass.
        EXPECT_EQ(escapeControls(c.shown), c.shown) << "twice: " << c.shown;
        EXPECT_EQ(format("[%s]", {c.text}), "[" + c.shown + "]");
    }
    // Widths and the kept end of a shortened name count the escaped form.
    EXPECT_EQ(format("%7s|", {"a\x1B"}), "  a\\033|");
    // The escaped form is eleven characters, name\033[2J; three dots and its last two make five.
    EXPECT_EQ(format("%05.s", {"name\x1B[2J"}), "...2J");
    EXPECT_EQ(format("%04s", {"ab\x7F"}), "\\177");
}

TEST(Format, TruncatedNameKeepsItsLastCharacters) {
    std::string shown = format("%050.s", {sixty});
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.substr(0, 3), "...");
    // Three of the fifty places go to the dots, which leaves 47 for the end of the name.
    EXPECT_EQ(shown.substr(3), sixty.substr(sixty.size() - 47));
}

TEST(Format, WithoutTextWidths) {
    // Text conversions lose flags, width and dot; the numeric ones keep theirs, as %.1f shows.
    EXPECT_EQ(withoutTextWidths("Extracting %040.s, block %u, %.1f%% done"), "Extracting %s, block %u, %.1f%% done");
    EXPECT_EQ(withoutTextWidths("%-12s|%3s|%s|%5u|%02x"), "%s|%s|%s|%5u|%02x");
    // Percent signs that start no conversion pass through, even the last one, which format itself
    // would drop.
    EXPECT_EQ(withoutTextWidths("100%% and %"), "100%% and %");
}

}  // namespace
}  // namespace unqbz
