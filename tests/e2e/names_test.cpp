// Names in their own characters: the 8-bit characters of extended-alphabet
// names come out as UTF-8 from the code page chosen with -e (Windows-1252
// unless told otherwise), or as stored with -eRAW, for x and l alike; patterns
// typed in UTF-8 select them.
#include "app/command_line.h"
#include "archive/format.h"
#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

// Stored names: 0xE9, 0xFC, 0x80 and 0x9F, one in each.
const std::vector<std::string> storedNames = {"d/\xE9t\xE9.txt", "d/\xFC" "ber.txt", "d/\x80" "50.txt", "d/x\x9F.txt",
                                              "plain.txt"};

// The same names as the published code page tables turn them into UTF-8.
const std::map<std::string, std::vector<std::string>> shownNames = {
    {"default", {"d/\xC3\xA9t\xC3\xA9.txt", "d/\xC3\xBC" "ber.txt", "d/\xE2\x82\xAC" "50.txt", "d/x\xC5\xB8.txt", "plain.txt"}},
    {"-eCP437", {"d/\xCE\x98t\xCE\x98.txt", "d/\xE2\x81\xBF" "ber.txt", "d/\xC3\x87" "50.txt", "d/x\xC6\x92.txt", "plain.txt"}},
    {"-eRAW", storedNames},
};

class NameCodePages : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < storedNames.size(); ++i) writeAll(tmp / "tree" / storedNames[i], "file " + std::to_string(i));
        pack({"-a", "1", "-e", "RAW", (tmp / "n.qbz").string(), (tmp / "tree").string()});
    }
    std::vector<std::string> args(std::vector<std::string> first, const std::string& option) {
        if (option != "default") first.push_back(option);
        return first;
    }
    TempDir tmp;
};

TEST_F(NameCodePages, ExtractAndListShowTheConvertedNames) {
    for (const auto& [option, names] : shownNames) {
        SCOPED_TRACE(option);
        const fs::path out = tmp / ("out" + option);
        ProgramResult x = unqbz(args({"x", "n.qbz", "-y", "-t" + out.string()}, option), "", tmp.path());
        EXPECT_EQ(x.status, 0) << x.output;
        std::map<std::string, std::string> expected;
        for (size_t i = 0; i < names.size(); ++i) expected["tree/" + names[i]] = "file " + std::to_string(i);
        EXPECT_EQ(treeOf(out), expected);

        // The listing shows them too; a stored byte 0x80-0x9F that stays raw
        // is a C1 control for a terminal and is shown escaped.
        ProgramResult l = unqbz(args({"l", "n.qbz"}, option), "", tmp.path());
        EXPECT_EQ(l.status, 0);
        for (const std::string& name : names)
            EXPECT_NE(l.output.find(" tree/" + escapeControls(name) + " "), std::string::npos) << name << "\n" << l.output;
        if (option == "-eRAW") {
            for (const char* shown : {"tree/d/\\200" "50.txt", "tree/d/x\\237.txt"})
                EXPECT_NE(l.output.find(shown), std::string::npos) << shown << "\n" << l.output;
        }
    }
}

TEST_F(NameCodePages, PatternsMatchTheConvertedNames) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"utf8Name", {"tree/d/\xC3\xA9t\xC3\xA9.txt"}, {"tree/d/\xC3\xA9t\xC3\xA9.txt"}},
        // '?' stands for one character, ü being two bytes of UTF-8.
        {"questionMark", {"tree/d/?ber.txt", "*/?50.txt"}, {"tree/d/\xC3\xBC" "ber.txt", "tree/d/\xE2\x82\xAC" "50.txt"}},
        {"tooManyMarks", {"tree/d/??ber.txt"}, {}},
        {"exclude", {"tree/d/*", "-x*\xE2\x82\xAC*", "-x*\xC5\xB8*"}, {"tree/d/\xC3\xA9t\xC3\xA9.txt", "tree/d/\xC3\xBC" "ber.txt"}},
        {"cp437", {"-eCP437", "*\xC3\x87*"}, {"tree/d/\xC3\x87" "50.txt"}},
        {"rawByte", {"-eRAW", "tree/d/?ber.txt"}, {"tree/d/\xFC" "ber.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path out = tmp / (std::string("sel-") + c.label);
        std::vector<std::string> command = {"x", "n.qbz", "-y", "-t" + out.string()};
        command.insert(command.end(), c.options.begin(), c.options.end());
        ProgramResult x = unqbz(command, "", tmp.path());
        EXPECT_EQ(x.status, 0) << x.output;
        std::vector<std::string> files;
        for (const auto& [name, bytes] : treeOf(out)) files.push_back(name);
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
    }
}

TEST_F(NameCodePages, UnknownCodePageIsACommandLineError) {
    for (const char* command : {"x", "l", "v"}) {
        ProgramResult r = unqbz({command, "n.qbz", "-eNOSUCH", "-y", "-tout"}, "", tmp.path());
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_NE(r.output.find(format(commandLineMessage(12), {"NOSUCH"})), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(tmp / "out"));
    ProgramResult empty = unqbz({"x", "n.qbz", "-e"}, "", tmp.path());
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.output.find(format(commandLineMessage(11), {})), std::string::npos) << empty.output;
}

}  // namespace
}  // namespace unqbz::test
