// Paths and names from a hostile archive: nothing is written outside the
// output folder; what is refused is reported by name and fails the run; names
// are shown without any byte a terminal would act on.
#include "app/console.h"
#include "archive/format.h"
#include "app/standard_console.h"
#include "e2e/e2e_support.h"
#include "platform/text_encoding.h"

namespace unqbz::test {
namespace {

std::string refusal(Notice id, const std::string& name) { return format(Console::noticeText(id), {name}); }

// Entries by name and text, packed with the alphabet the names need.
void packEntries(const TempDir& tmp, const std::vector<std::pair<std::string, std::string>>& entries,
                 const std::string& archive) {
    std::string list;
    for (const auto& [name, text] : entries) {
        if (!list.empty()) list += ", ";
        list += R"({"name": ")";
        list += name;
        list += R"(", "text": ")";
        list += text;
        list += R"("})";
    }
    packRecipe(tmp / (archive + ".json"), R"({"entries": [)" + list + "]}", tmp / archive);
}

TEST(Paths, AnOutputFolderThatIsALinkIsFollowed) {
    // The output folder is the user's choice, link or not.
    TempDir tmp;
    packEntries(tmp, {{"d/a.txt", "a"}, {"b.txt", "b"}}, "o.qbz");
    fs::create_directory(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "linked");
    ProgramResult x = unqbz({"x", "o.qbz", "-y", "-tlinked"}, "", tmp.path());
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(treeOf(tmp / "real"), (std::map<std::string, std::string>{{"d/a.txt", "a"}, {"b.txt", "b"}}));
    EXPECT_TRUE(fs::is_symlink(tmp / "linked"));
}

TEST(Paths, LinksWhereFilesGoAreReplacedNotFollowed) {
    // A link to a file, a dangling link and a link to a folder, each where an
    // entry's file is to be written.
    TempDir tmp;
    packEntries(tmp, {{"f.txt", "new f"}, {"g.txt", "new g"}, {"d", "new d"}}, "l.qbz");
    fs::create_directories(tmp / "outside" / "folder");
    writeAll(tmp / "outside" / "target.txt", "outside");
    fs::create_directories(tmp / "out");
    fs::create_symlink(tmp / "outside" / "target.txt", tmp / "out" / "f.txt");
    fs::create_symlink(tmp / "outside" / "nowhere", tmp / "out" / "g.txt");
    fs::create_directory_symlink(tmp / "outside" / "folder", tmp / "out" / "d");
    // Asked about like any existing file; "no" keeps the link.
    ProgramResult asked = unqbz({"x", "l.qbz", "-tout"}, "nnn", tmp.path());
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_TRUE(fs::is_symlink(tmp / "out" / "f.txt"));
    ProgramResult x = unqbz({"x", "l.qbz", "-y", "-tout"}, "", tmp.path());
    EXPECT_EQ(x.status, 0) << x.output;
    for (const char* name : {"f.txt", "g.txt", "d"}) {
        EXPECT_FALSE(fs::is_symlink(tmp / "out" / name)) << name;
        EXPECT_EQ(readAll(tmp / "out" / name), "new " + std::string(1, name[0])) << name;
    }
    EXPECT_EQ(treeOf(tmp / "outside"), (std::map<std::string, std::string>{{"target.txt", "outside"}}));
    EXPECT_TRUE(fs::is_empty(tmp / "outside" / "folder"));
}

TEST(Paths, NamesTooLongForTheFileSystemAreRefusedAndReported) {
    // 255 bytes is the longest name here. An é stored as one byte becomes two
    // bytes of UTF-8, so 200 of them fit as stored (-eRAW) but not converted.
    TempDir tmp;
    const std::string longest(255, 'n'), tooLong(256, 'n'), accents(200, '\xE9');
    packEntries(tmp, {{longest, "1"}, {tooLong, "2"}, {tooLong + "/f", "3"}, {"d/" + longest, "4"}, {accents, "5"},
                      {"ok.txt", "ok"}},
                "n.qbz");
    ProgramResult x = unqbz({"x", "n.qbz", "-y", "-tout"}, "", tmp.path());
    EXPECT_EQ(x.status, 1) << x.output;
    std::string converted;
    for (int i = 0; i < 200; ++i) converted += "\xC3\xA9";
    for (const std::string& name : {tooLong, tooLong + "/f", converted})
        EXPECT_NE(x.output.find(refusal(Notice::nameTooLong, "out/" + name)), std::string::npos) << x.output;
    EXPECT_EQ(treeOf(tmp / "out"),
              (std::map<std::string, std::string>{{longest, "1"}, {"d/" + longest, "4"}, {"ok.txt", "ok"}}));

    ProgramResult raw = unqbz({"x", "n.qbz", "-y", "-traw", "-eRAW", accents}, "", tmp.path());
    EXPECT_EQ(raw.status, 0) << raw.output;
    EXPECT_EQ(readAll(tmp / "raw" / accents), "5");
}

// Two entries that one name mapping turns into the same name: the earlier is
// extracted, the later refused by name, and the run fails.
struct Clash {
    const char* label;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> options;
    std::string refused;                        // the later entry's name as written
    std::map<std::string, std::string> files;  // what is extracted
};

class NameClashes : public ::testing::TestWithParam<Clash> {};

TEST_P(NameClashes, TheLaterEntryIsRefused) {
    const Clash& c = GetParam();
    TempDir tmp;
    packEntries(tmp, c.entries, "c.qbz");
    std::vector<std::string> args = {"x", "c.qbz", "-y", "-tout"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult x = unqbz(args, "", tmp.path());
    EXPECT_EQ(x.status, 1) << x.output;
    EXPECT_NE(x.output.find(refusal(Notice::nameTaken, "out/" + c.refused)), std::string::npos) << x.output;
    EXPECT_EQ(treeOf(tmp / "out"), c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, NameClashes,
    ::testing::Values(
        Clash{"lowerCase", {{"README.TXT", "upper"}, {"readme.txt", "lower"}}, {"-fl"}, "readme.txt",
              {{"readme.txt", "upper"}}},
        Clash{"upperCase", {{"docs/Read.me", "mixed"}, {"DOCS/READ.ME", "upper"}, {"x", "x"}}, {"-fu"}, "DOCS/READ.ME",
              {{"DOCS/READ.ME", "mixed"}, {"X", "x"}}},
        Clash{"portable", {{"caf\xE9.txt", "accent"}, {"caf_.txt", "underscore"}}, {"-fc"}, "caf_.txt",
              {{"caf_.txt", "accent"}}},
        // Windows-1252 has no characters at 0x81 and 0x8D: both become '_'.
        Clash{"codePage", {{"a\x81.txt", "first"}, {"a\x8D.txt", "second"}}, {}, "a_.txt", {{"a_.txt", "first"}}},
        Clash{"noPaths", {{"a/x.txt", "a"}, {"b/x.txt", "b"}}, {"-pn"}, "x.txt", {{"x.txt", "a"}}},
        Clash{"fileThenFolder", {{"A", "file"}, {"a/b", "below"}}, {"-fl"}, "a/b", {{"a", "file"}}},
        Clash{"folderThenFile", {{"a/b", "below"}, {"A", "file"}}, {"-fl"}, "a", {{"a/b", "below"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Paths, WithoutTheMappingTheSameArchiveExtractsWhole) {
    TempDir tmp;
    packEntries(tmp, {{"README.TXT", "upper"}, {"readme.txt", "lower"}}, "c.qbz");
    ProgramResult x = unqbz({"x", "c.qbz", "-y", "-tout"}, "", tmp.path());
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(treeOf(tmp / "out"), (std::map<std::string, std::string>{{"README.TXT", "upper"}, {"readme.txt", "lower"}}));
}

// The first character of text a terminal would act on, other than the line
// ends and backspaces the program writes itself, described; empty when none.
std::string firstControl(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::utf8CharacterLength(text, i);
        const auto b = static_cast<unsigned char>(text[i]);
        const bool control = length == 1 ? (b < 0x20 && b != '\n' && b != '\r' && b != '\b') || b == 0x7F ||
                                               (b >= 0x80 && b <= 0x9F)
                                         : length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (control)
            return "byte " + std::to_string(b) + " at " + std::to_string(i) + " in: " +
                   text.substr(i > 40 ? i - 40 : 0, 80);
        i += length;
    }
    return {};
}

TEST(Paths, NamesAreShownWithTheirControlCharactersEscaped) {
    // DEL and, as stored bytes, C1 controls (0x9B is CSI, 0x85 NEL in 8-bit
    // terminals); ISO-8859-1 turns them into U+0085 and U+009B, which become '_'.
    TempDir tmp;
    const std::string del = "del\x7F" "name.txt", csi = "c1\x9B[31mred", nel = "\x85nel";
    packEntries(tmp, {{del, "d"}, {csi, "c"}, {nel, "n"}, {"../up\x7F", "u"}}, "e.qbz");
    const std::string delShown = "del\\177name.txt", csiShown = "c1\\233[31mred", nelShown = "\\205nel";
    writeAll(tmp / "out" / del, "old");
    struct Run {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> shown;
    };
    const Run runs[] = {
        {{"l", "e.qbz", "-eRAW"}, "", {delShown, csiShown, nelShown, "../up\\177"}},
        {{"l", "e.qbz", "-eISO-8859-1"}, "", {delShown, "c1_[31mred", "_nel"}},
        // The overwrite question, the skip, the per-file report and the refusal.
        {{"x", "e.qbz", "-eRAW", "-v", "-tout"}, "n",
         {format(StandardConsole::messageText(26), {"out/" + delShown}),
          format(StandardConsole::messageText(42), {"out/" + delShown}), "out/" + csiShown, "out/" + nelShown,
          refusal(Notice::nameLeavesOutputFolder, "out/../up\\177")}},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args[0] + " " + r.args[2]);
        ProgramResult result = unqbz(r.args, r.input, tmp.path());
        EXPECT_EQ(firstControl(result.output), "");
        for (const std::string& s : r.shown) EXPECT_NE(result.output.find(s), std::string::npos) << s << "\n" << result.output;
        // On a terminal every row is fitted to its width, the names escaped as well.
        if (r.args[0] != "x") {
            ProgramResult screen = runOnTerminal(unqbzBinary(), r.args, tmp.path(), 60);
            EXPECT_EQ(firstControl(screen.output), "");
        }
    }
    EXPECT_EQ(readAll(tmp / "out" / csi), "c");  // written under the stored bytes
    ProgramResult screen = runOnTerminal(unqbzBinary(), {"x", "e.qbz", "-eRAW", "-y", "-v", "-tscreen"}, tmp.path(), 50);
    EXPECT_EQ(firstControl(screen.output), "");
    EXPECT_NE(screen.output.find("\\233"), std::string::npos) << screen.output;
}

}  // namespace
}  // namespace unqbz::test
