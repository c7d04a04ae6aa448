/*
 * Drives StandardConsole with scripted keys, a clock that moves in fixed steps and a string as its
 * screen, then checks the characters written. The first tests settle where a message goes: over
 * the current row, onto a new line or nowhere. The next cover questions, passwords and the line
 * editor, and the last repeat the output checks for pipes and narrow terminals. Captured text
 * stays until a test takes it, so each check covers what was written since the last take.
 */
#include "app/standard_console.h"

#include <gtest/gtest.h>

#include "platform/text_encoding.h"

namespace unqbz {
namespace {

// Back to column 0, then 79 spaces: one less than the 80 columns of the default Rig, so clearing
// doesn't push the cursor onto the next row. A second \r has to follow before any text.
const std::string clearLine = "\r" + std::string(79, ' ');

struct Rig {
    // Members are built in the order they are declared, so keys, out and clock must stay above
    // console, which receives them. this->keys is needed because the parameter of the same name
    // hides the member and has already been moved from. A width of 0 columns stands for a pipe.
    explicit Rig(std::string keys = {}, bool yes = false, uint32_t step = 0, unsigned columns = 80)
        : keys(std::move(keys)), out(columns), clock(step), console(yes, this->keys, out, clock) {}
    // Copies the captured output and then empties it, so that the next call returns only newer
    // text.
    std::string take() {
        std::string t = out.text();
        out.text().clear();
        return t;
    }
    ScriptedKeys keys;
    StringOutput out;
    SteppingClock clock;
    StandardConsole console;
};

std::string text(MessageId id, std::initializer_list<FormatArg> args = {}) {
    return format(StandardConsole::messageText(id), args);
}

TEST(StandardConsole, MessagePlacement) {
    Rig rig;
    rig.console.message(25, {"a.txt", uint32_t{0}, 1.0});
    EXPECT_EQ(rig.take(), clearLine + "\r" + text(25, {"a.txt", uint32_t{0}, 1.0}));
    // A second 25 in a row skips the clearing and just returns to column 0, writing the new figure
    // over the old one.
    rig.console.message(25, {"a.txt", uint32_t{1}, 2.0});
    EXPECT_EQ(rig.take(), "\r" + text(25, {"a.txt", uint32_t{1}, 2.0}));
    EXPECT_EQ(rig.console.lastMessageId(), 25u);
    for (MessageId id : {1u, 15u, 30u, 31u}) {
        // The 81 characters compared are the 80 of clearLine and the \r behind it; the message
        // text itself is left open.
        rig.console.message(id);
        EXPECT_EQ(rig.take().substr(0, 81), clearLine + "\r") << id;
    }
    // The messages placed over the row before clear it first: the overwrite
    // question may be shorter than the progress line, its answers than the question.
    for (MessageId id : {16u, 26u, 27u, 42u, 42u}) {
        rig.console.message(id, {"f"});
        EXPECT_EQ(rig.take(), clearLine + "\r" + text(id, {"f"})) << id;
    }
    // These leave the row before as it stands and begin below it, so a single line feed comes
    // first and nothing is cleared.
    for (MessageId id : {2u, 3u, 7u, 9u, 19u, 34u, 41u}) {
        rig.console.message(id, {"f"});
        EXPECT_EQ(rig.take(), std::string(1, '\n').append(text(id, {"f"}))) << id;
    }
    // Message 43 prints nothing, not even the clearing or line feed that the others put first.
    rig.console.message(43);
    EXPECT_EQ(rig.take(), "");
}

// The program's own messages go on a new line; an in-place figure after one
// clears the line first.
TEST(StandardConsole, NoticesStartANewLine) {
    Rig rig;
    rig.console.message(25, {"a.txt", uint32_t{0}, 1.0});
    rig.take();
    rig.console.notice(Notice::textTableMissing);
    const std::string_view notice = Console::noticeText(Notice::textTableMissing);
    EXPECT_NE(notice.find("substitution table"), std::string_view::npos);
    EXPECT_EQ(rig.take(), "\n" + std::string(notice));
    // A notice leaves 0 as the last id, and the 25 that follows clears the row again although a 25
    // was the last message before the notice.
    EXPECT_EQ(rig.console.lastMessageId(), 0u);
    rig.console.message(25, {"a.txt", uint32_t{1}, 2.0});
    EXPECT_EQ(rig.take().substr(0, 81), clearLine + "\r");
}

TEST(StandardConsole, EveryMessageHasAText) {
    // Ids run from 0 without gaps, so raising messageCount without adding a text fails here.
    for (MessageId id = 0; id < StandardConsole::messageCount; ++id) EXPECT_FALSE(StandardConsole::messageText(id).empty()) << id;
    // Messages about a file or an archive name it.
    for (MessageId id : {1u, 2u, 11u, 24u, 25u, 26u, 27u, 33u, 34u, 37u, 42u})
        EXPECT_NE(text(id, {"NAME.x", uint32_t{1}, 1.0}).find("NAME.x"), std::string::npos) << id;
}

TEST(StandardConsole, PromptTimeIsCountedAndMessage9ResetsIt) {
    // With a clock step of 100, one question adds 100 ms to the prompt time.
    Rig rig("yy", false, 100);
    EXPECT_EQ(rig.console.askChoice("yn"), 0u);
    EXPECT_EQ(rig.console.promptTimeMs(), 100u);
    rig.console.message(9, {"improved", 3.0, 20.06});
    EXPECT_EQ(rig.console.promptTimeMs(), 0u);
    EXPECT_EQ(rig.console.askChoice("yn"), 0u);
    // Message 25 leaves the count alone. As message 9 set it to 0, only the second question shows:
    // 100, not 200.
    rig.console.message(25, {"a", uint32_t{0}, 0.0});
    EXPECT_EQ(rig.console.promptTimeMs(), 100u);
}

TEST(Console, AskChoiceIgnoresOtherKeys) {
    Rig rig("xq Y");
    // The result is the key's index in the string given. Here x, q and the space are passed over
    // and Y matches y at index 0; the count of 4 shows that ignored keys are used up, not kept for
    // later.
    EXPECT_EQ(rig.console.askChoice("yn"), 0u);
    EXPECT_EQ(rig.keys.consumed(), 4u);
    Rig second("abN");
    EXPECT_EQ(second.console.askChoice("yn"), 1u);
    Rig third("zR");
    // z is ignored and R matches r, which stands at index 4 of ynaqre.
    EXPECT_EQ(third.console.askChoice("ynaqre"), 4u);
}

TEST(Console, EndOfInputAnswersNo) {
    Rig rig("xzk");
    // None of the three keys is a choice, so the input runs out and the answer is 1, the index of
    // n. For confirm the matching answer is 0.
    EXPECT_EQ(rig.console.askChoice("ynaqre"), 1u);
    Rig second;
    EXPECT_EQ(second.console.confirm("arc.001"), 0);
}

TEST(Console, Confirm) {
    // With yes preset, confirm returns 1 without writing a question or reading a key.
    Rig yes({}, true);
    EXPECT_EQ(yes.console.confirm("arc.001"), 1);
    EXPECT_EQ(yes.take(), "");
    EXPECT_EQ(yes.keys.consumed(), 0u);

    // One answer for each of three questions: n, then y, then a, with the space ignored on the way
    // to a.
    Rig rig("ny a");
    // Makes the last id 3, so that the later check for 0 proves that confirm resets it.
    rig.console.message(3, {uint32_t{1}, uint64_t{2}});
    EXPECT_EQ(rig.console.confirm("arc.001"), 0);
    EXPECT_NE(rig.take().find("arc.001"), std::string::npos);
    EXPECT_EQ(rig.console.lastMessageId(), 0u);
    EXPECT_EQ(rig.console.confirm("arc.002"), 1);
    EXPECT_FALSE(rig.console.yesToAll());
    EXPECT_EQ(rig.console.confirm("arc.003"), 1);
    EXPECT_TRUE(rig.console.yesToAll());
    // Empties the capture so that silence can be checked. The keys are used up by now and the end
    // of input would give 0, so the 1 for arc.004 comes from the earlier a.
    rig.take();
    EXPECT_EQ(rig.console.confirm("arc.004"), 1);
    EXPECT_EQ(rig.take(), "");
}

TEST(Console, PasswordIsNeverShown) {
    // The backspace removes X, which leaves Zq9Zq9. The old buffer content is not a starting value
    // as it is for file names.
    Rig rig("Zq9X\bZq9\r");
    std::string buffer = "old";
    EXPECT_EQ(rig.console.askPassword(buffer), 0);
    EXPECT_EQ(buffer, "Zq9Zq9");
    std::string shown = rig.take();
    // The capture keeps text that was erased later as well, so even a password shown for a moment
    // would be found.
    for (const char* part : {"Zq", "q9", "X", "old"}) EXPECT_EQ(shown.find(part), std::string::npos) << part;

    Rig empty("\r");
    // Enter on an empty line returns 2 and empties the buffer, which still held Zq9Zq9.
    EXPECT_EQ(empty.console.askPassword(buffer), 2);
    EXPECT_TRUE(buffer.empty());

    struct Refusing : StandardConsole {
        using StandardConsole::StandardConsole;
        // Turns down any password; askPassword must hand this 1 back to its caller.
        int checkPassword(std::string_view) override { return 1; }
    };
    ScriptedKeys keys("pw\n");
    StringOutput out;
    SteppingClock clock;
    Refusing refusing(false, keys, out, clock);
    EXPECT_EQ(refusing.askPassword(buffer), 1);
}

// The lines a terminal shows for the output: carriage return, line feed and
// backspace move the cursor, everything else overwrites.
std::vector<std::string> screenLines(const std::string& output) {
    std::vector<std::string> lines(1);
    // The cursor can stand left of the line's end, and then new text covers only what it reaches:
    // abc\rx gives xbc. Each byte counts as one column, so this suits ASCII output.
    size_t column = 0;
    for (char c : output) {
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            // Moves the cursor without erasing, and stays put at column 0.
            if (column > 0) --column;
        } else {
            std::string& line = lines.back();
            // The cursor is never past the end of the line, so this adds at most one character and
            // keeps the index below in range.
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    return lines;
}

TEST(Console, PasswordPromptStaysOnScreen) {
    Rig rig("pw\r");
    std::string buffer;
    ASSERT_EQ(rig.console.askPassword(buffer), 0);
    const std::string shown = rig.take();
    const size_t start = shown.find_first_not_of('\n');
    // Takes the first text on screen as the prompt, whatever its wording. If no line end follows,
    // the length becomes very large and substr stops at the end of the string.
    const std::string prompt = shown.substr(start, shown.find_first_of("\r\n", start) - start);
    ASSERT_FALSE(prompt.empty());
    bool visible = false;
    for (const std::string& line : screenLines(shown))
        if (line.find(prompt) != std::string::npos) visible = true;
    EXPECT_TRUE(visible) << shown;
}

TEST(Console, PasswordBufferFull) {
    // One key more than the 384 characters a password can hold; the last one is refused and brings
    // up the notice.
    std::string keys(385, 'k');
    Rig rig(keys + "\r");
    std::string buffer;
    rig.console.askPassword(buffer);
    EXPECT_EQ(buffer.size(), 384u);
    std::string shown = rig.take();
    // Each redraw starts with the prompt, so the text from its last occurrence on is what remains
    // on the row.
    size_t lastRedraw = shown.rfind("Password: ");
    ASSERT_NE(lastRedraw, std::string::npos);
    std::string last = shown.substr(lastRedraw);
    EXPECT_NE(last.find("full"), std::string::npos);
    // The notice stays for a further key and goes with the next backspace.
    Rig again(keys + "k\b\r");
    // After the 386th key is refused as well, the backspace takes the length from 384 to 383.
    again.console.askPassword(buffer);
    EXPECT_EQ(buffer.size(), 383u);
    shown = again.take();
    EXPECT_EQ(shown.substr(shown.rfind("Password: ")).find("full"), std::string::npos);
    size_t notices = 0;
    for (size_t p = shown.find("full"); p != std::string::npos; p = shown.find("full", p + 1)) ++notices;
    // One notice for each refused key, the 385th and the 386th.
    EXPECT_EQ(notices, 2u);
}

TEST(Console, EditLine) {
    const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
    Rig rig("\r");
    std::string name = sixty;
    rig.console.askFileName(name);
    EXPECT_EQ(name, sixty);
    // A long name is cut to 50 characters: three dots and the last 47 of its 60. The space and
    // backspace behind it blank out one old character and put the cursor back after the name.
    EXPECT_NE(rig.take().find("..." + sixty.substr(13) + " \b"), std::string::npos);

    // The zero byte is added as a character because a literal would end there. It is ignored:
    // three backspaces remove txt, then x, y and z make report.xyz.
    Rig edit(std::string("\b\b\bxy") + '\0' + "z");  // ends at the end of input
    name = "report.txt";
    edit.console.askFileName(name);
    EXPECT_EQ(name, "report.xyz");
    std::string shown = edit.take();
    EXPECT_NE(shown.find("report.xyz \b"), std::string::npos);

    Rig full("ab\r");
    // The name is cut to its first 512 characters, which leaves no room for a or b.
    name = std::string(600, 'n');
    full.console.askFileName(name);
    EXPECT_EQ(name, std::string(512, 'n'));
    EXPECT_NE(full.take().find("full"), std::string::npos);

    Rig timed("\r", false, 40);
    name = "a";
    timed.console.askFileName(name);
    EXPECT_EQ(timed.console.promptTimeMs(), 40u);
}

TEST(Console, EditorKeys) {
    struct Case {
        const char* name;
        std::string initial;
        std::string keys;
        std::string result;
    };
    const Case cases[] = {
        {"ctrlUClears", "out/f1.txt", "\x15new.txt\r", "new.txt"},
        {"ctrlWErasesTheLastComponent", "out/dir/file.txt", "\x17\r", "out/dir/"},
        {"ctrlWTwice", "out/dir/file.txt", "\x17\x17g.txt\r", "out/g.txt"},
        {"ctrlWBeforeASpace", "my old name", "\x17\x17", "my "},
        {"ctrlWOnEmpty", "", "\x17\x15x\r", "x"},
        {"backspaceTakesAWholeCharacter", "caf\xC3\xA9", "\b\r", "caf"},
        {"backspaceTakesAWideCharacter", "a\xE2\x82\xAC", "\b\r", "a"},
        {"backspaceTakesARawByte", "caf\xE9", "\bx\r", "cafx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.keys);
        std::string name = c.initial;
        rig.console.askFileName(name);
        EXPECT_EQ(name, c.result);
    }
}

TEST(Console, EditorShowsTypedControlsEscaped) {
    // The name keeps the keys typed; the screen gets them escaped.
    for (unsigned columns : {80u, 0u}) {
        // Escape and 0x7F are entered into the name like letters; 0x7F does not act as a
        // backspace.
        Rig rig("\x1B[2J\x7F\r", false, 0, columns);
        std::string name = "a";
        rig.console.askFileName(name);
        EXPECT_EQ(name, "a\x1B[2J\x7F") << columns;
        const std::string shown = rig.take();
        // A terminal would obey a raw escape byte, and [2J after it clears the screen, so the
        // octal form \033 has to be shown.
        EXPECT_EQ(shown.find('\x1B'), std::string::npos) << columns;
        EXPECT_NE(shown.find("a\\033[2J"), std::string::npos) << shown;
    }
}

TEST(Console, EditorIntoAPipeWritesThePromptOnceAndTheAnswer) {
    // The literal is split because b is a hexadecimal digit and would otherwise become part of the
    // \x15 escape.
    Rig rig("\x15" "b.txt\r", false, 0, 0);
    std::string name = "a.txt";
    rig.console.askFileName(name);
    EXPECT_EQ(name, "b.txt");
    // Nothing is redrawn in a pipe, so neither the initial a.txt nor a carriage return gets there.
    EXPECT_EQ(rig.take(), "New name: b.txt");
    Rig hidden("secret\r", false, 0, 0);
    std::string password;
    ASSERT_EQ(hidden.console.askPassword(password), 0);
    const std::string shown = hidden.take();
    EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
}

TEST(StandardConsole, IntoAPipeEveryMessageIsOneCleanLine) {
    Rig rig({}, false, 0, 0);
    rig.console.message(25, {"out/a.txt", uint32_t{0}, 1.0});
    rig.console.message(15, {uint32_t{3}});
    EXPECT_EQ(rig.take(), "");  // progress figures are for terminals only
    rig.console.message(1, {"out/a.txt", uint64_t{3}});
    EXPECT_EQ(rig.take(), "\nExtracted out/a.txt, 3 KiB");
    rig.console.message(30, {1.5, 2.0});
    EXPECT_EQ(rig.take(), std::string(1, '\n').append(text(30, {1.5, 2.0})));
    // The first five of these write over the current row on a terminal; in a pipe they begin with
    // a line feed like the rest.
    for (MessageId id : {16u, 26u, 27u, 31u, 42u, 3u, 34u}) {
        rig.console.message(id, {"f"});
        EXPECT_EQ(rig.take(), std::string(1, '\n').append(text(id, {"f"}))) << id;
    }
}

TEST(StandardConsole, OnANarrowTerminalEveryRowFitsItsWidth) {
    const std::string longName = "a/long/folder/name/and/" + std::string(40, 'n') + "/\xC3\xA9nd.txt";
    for (unsigned columns : {80u, 40u, 20u}) {
        SCOPED_TRACE(columns);
        // r answers askChoice and \r accepts the file name; confirm then meets the end of input
        // and answers no.
        Rig rig("r\r", false, 0, columns);
        rig.console.message(34, {longName});
        rig.console.message(25, {longName, uint32_t{12}, 42.5});
        rig.console.message(26, {longName});
        rig.console.askChoice("ynaqre");
        std::string name = longName;
        rig.console.askFileName(name);
        rig.console.message(42, {longName});
        rig.console.message(1, {longName, uint64_t{1234}});
        rig.console.message(24, {longName});
        rig.console.confirm(longName);
        const std::string shown = rig.take();
        size_t row = 0;
        // Steps by whole characters, so the two bytes of é count as one column. A row may fill at
        // most one column less than the width, 79 of 80, as a character in the last column could
        // wrap.
        for (size_t i = 0; i < shown.size(); i += unqbz::platform::utf8CharacterLength(shown, i)) {
            if (shown[i] == '\r' || shown[i] == '\n') row = 0;
            else if (shown[i] == '\b') row = row > 0 ? row - 1 : 0;
            else EXPECT_LT(++row, columns) << shown;
        }
        // The end of a shortened name stays in view.
        EXPECT_NE(shown.find("\xC3\xA9nd.txt"), std::string::npos) << shown;
    }
}

TEST(StandardConsole, AShorterFigureLeavesNoTailBehind) {
    Rig rig({}, false, 0, 40);
    // Sixty x can't fit in 40 columns, so this figure is shortened to the row. The next one has 36
    // characters and could leave up to three old ones uncovered.
    rig.console.message(25, {std::string(60, 'x'), uint32_t{123}, 99.9});
    rig.console.message(25, {"a", uint32_t{124}, 100.0});
    const std::vector<std::string> rows = screenLines(rig.take());
    std::string last = rows.back();
    // Blanks at the end can't be seen and are cut. On an all-blank row npos + 1 wraps to 0 and the
    // whole row is erased.
    last.erase(last.find_last_not_of(' ') + 1);
    EXPECT_EQ(last, "Extracting a, block 124, 100.0% done");
}

}  // namespace
}  // namespace unqbz
