/*
 * Runs fittedText() over a table of formats, subjects and widths, checking both the exact line and
 * its displayLength(), then tries a name with control bytes and a line without a name.
 */
#include "app/screen_text.h"

#include <gtest/gtest.h>

namespace unqbz {
namespace {

TEST(ScreenText, FittedText) {
    const std::string name = "folder/" + std::string(50, 'n') + "/\xC3\xA9nd.txt";
    struct Case {
        const char* label;
        const char* formatText;
        std::string subject;
        size_t width;
        std::string expected;
    };
    // A line that is too wide first loses its padding, then the front of the name, then its own
    // end. Padding goes as a whole: %030s would make 36 columns where 20 are allowed, and the
    // result uses only 11.
    const Case cases[] = {
        {"fitsAsItIs", "File %010s.", "short", 40, "File " + std::string(5, ' ') + "short."},
        {"paddingGoesFirst", "File %030s.", "short", 20, "File short."},
        {"nameKeepsItsEnd", "Open %s now", name, 20, "Open .../\xC3\xA9nd.txt now"},
        {"restTooLong", "Open %s and a long tail of words", name, 12, "Open ...t an"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string shown = fittedText(c.formatText, std::vector<FormatArg>{c.subject}, c.width);
        EXPECT_EQ(shown, c.expected);
        EXPECT_LE(displayLength(shown), c.width);
    }
    // A name's control characters are shown escaped, and the fitting counts them so.
    const std::string hostile = std::string(30, 'h') + "\x1B[2J\x7F.txt";
    const std::string fitted = fittedText("Open %s now", std::vector<FormatArg>{hostile}, 27);
    EXPECT_EQ(fitted, "Open ...\\033[2J\\177.txt now");
    // Nine columns of fixed text and three dots leave 12 for the name, a limit that falls inside
    // the \033 escape, yet the line still fills its width.
    EXPECT_EQ(displayLength(fittedText("Open %s now", std::vector<FormatArg>{hostile}, 24)), 24u);
    // Without a name the line is cut at the width.
    EXPECT_EQ(fittedText("Block %u of the stream", std::vector<FormatArg>{uint32_t{7}}, 10), "Block 7 of");
}

}  // namespace
}  // namespace unqbz
