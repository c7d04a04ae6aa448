/*
 * Feeds argument lists to parseCommandLine and checks the returned status, the text written and
 * the Settings filled in. Errors, usage, help and version come first, then options and the default
 * extension, and last the response files, which are written to a temporary directory and named
 * with -@ so that their lines become arguments. Each parse starts from new Settings and a new
 * output string, so no case depends on another. Expected errors are mostly built from the
 * program's own message table, which pins down the message chosen and its arguments rather than
 * its wording.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "archive/format.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

// Owns its Settings, so a test can read them after the parser has returned. In one-line checks
// such as parse(...).settings->threads, the temporary lives until the whole expression has been
// evaluated.
struct Parsed {
    int status = -1;
    std::string output;
    std::unique_ptr<Settings> settings = std::make_unique<Settings>();
};

// The default response path is meant not to exist, so -@ or -@@ without a name ends in a
// missing-file report unless the test passes a path of its own.
Parsed parse(const std::vector<std::string>& args, const std::string& defaultResponse = "/nonexistent/unqbz.resp") {
    Parsed p;
    StringOutput out;
    p.status = parseCommandLine(args, *p.settings, defaultResponse, out);
    p.output = out.text();
    return p;
}

// Results can be joined to state a whole output: msg(8, {"-q"}) + msg(3) is what x -q prints,
// first the bad option, then the message that x without an archive gives.
std::string msg(unsigned n, std::initializer_list<FormatArg> args = {}) { return format(commandLineMessage(n), args); }

struct MessageCase {
    std::vector<std::string> args;
    std::string expected;  // the whole output
};

// Compares complete outputs, so an additional message fails a case just as a missing one does.
TEST(CommandLine, EveryMessage) {
    // One character more than the longest password accepted; CommandsAndOptions shows that 383
    // pass.
    const std::string longPassword = "-np" + std::string(384, 'p');
    // Message 1 receives the command letter in lower case, so q and Q expect the same text, and an
    // empty command gives the zero character. A longer unknown word leads to message 0, which
    // quotes it whole.
    const std::vector<MessageCase> cases = {
        {{"xl"}, msg(0, {"xl"})},
        {{"q"}, msg(1, {FormatArg::character('q')})},
        {{"Q", "arc"}, msg(1, {FormatArg::character('q')})},
        {{""}, msg(1, {FormatArg::character('\0')})},
        {{"x"}, msg(3)},
        {{"x", "-q"}, msg(8, {"-q"}) + msg(3)},
        {{"x", "-y", "-t"}, msg(4) + msg(3)},
        {{"x", "arc", "-t"}, msg(4)},
        {{"t", "arc", "name"}, msg(5, {"name"})},
        {{"x", "arc", "-pz"}, msg(6, {FormatArg::character('z')})},
        {{"x", "arc", "-p"}, msg(6, {FormatArg::character('\0')})},
        {{"x", "arc", "-"}, msg(8, {"-"})},
        {{"x", "arc", "-np"}, msg(8, {"-np"})},
        {{"x", "arc", longPassword}, msg(8, {longPassword})},
        {{"x", "arc", "-fz"}, msg(8, {"-fz"})},
        {{"x", "arc", "-f"}, msg(8, {"-f"})},
        {{"x", "arc", "-nq"}, msg(8, {"-nq"})},
        {{"x", "arc", "-i"}, msg(8, {"-i"})},
        {{"x", "arc", "-ib"}, msg(8, {"-ib"})},
        {{"x", "arc", "-k"}, msg(8, {"-k"})},
        {{"x", "arc", "-x"}, msg(9)},
        {{"x", "arc", "-yv"}, msg(10, {FormatArg::character('v'), "-yv"})},
        {{"x", "arc", "-nsx"}, msg(10, {FormatArg::character('x'), "-nsx"})},
        {{"x", "arc", "-pnr"}, msg(10, {FormatArg::character('r'), "-pnr"})},
        {{"x", "arc", "-icc"}, msg(10, {FormatArg::character('c'), "-icc"})},
        // The loop stops at the first error.
        {{"x", "arc", "-q", "-k"}, msg(8, {"-q"})},
        {{"x", "arc", "-e"}, msg(11)},
        {{"x", "arc", "-eNOSUCH"}, msg(12, {"NOSUCH"})},
        {{"x", "arc", "-eNOSUCH", "-y"}, msg(12, {"NOSUCH"})},
        // -j takes a number of threads from 1 to 256 and nothing else.
        {{"x", "arc", "-j"}, msg(8, {"-j"})},
        {{"x", "arc", "-j0"}, msg(8, {"-j0"})},
        {{"x", "arc", "-j257"}, msg(8, {"-j257"})},
        {{"x", "arc", "-j1000"}, msg(8, {"-j1000"})},
        {{"x", "arc", "-j-2"}, msg(8, {"-j-2"})},
        {{"x", "arc", "-j+2"}, msg(8, {"-j+2"})},
        {{"x", "arc", "-j4x"}, msg(8, {"-j4x"})},
        {{"x", "arc", "-jx"}, msg(8, {"-jx"})},
        {{"x", "arc", "-j 4"}, msg(8, {"-j 4"})},
        // The usual flags only count alone.
        {{"-h", "arc"}, msg(0, {"-h"})},
        {{"x", "arc", "--help"}, msg(8, {"--help"})},
        {{"--version", "x"}, msg(0, {"--version"})},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        // Accepts any nonzero status. The label calls back(), which needs at least one argument,
        // so an empty list can't be added to this table.
        EXPECT_NE(p.status, 0) << c.args.back();
        EXPECT_EQ(p.output, c.expected) << c.args.back();
    }
}

TEST(CommandLine, NoArgumentsShowsTheUsage) {
    Parsed p = parse({});
    EXPECT_EQ(p.status, parseNoCommand);
    EXPECT_EQ(p.output, usageText());
    EXPECT_NE(p.output.find("-np"), std::string::npos);
}

// These flags must be the sole argument: EveryMessage shows that -h arc and --version x are
// refused as commands.
TEST(CommandLine, HelpAndVersionAlone) {
    for (const char* flag : {"--help", "-h"}) {
        Parsed p = parse({flag});
        EXPECT_EQ(p.status, parseHelp) << flag;
        EXPECT_EQ(p.output, usageText()) << flag;
    }
    Parsed v = parse({"--version"});
    EXPECT_EQ(v.status, parseVersion);
    EXPECT_NE(v.output.find("0.970"), std::string::npos) << v.output;
    EXPECT_NE(v.output.find("0.969"), std::string::npos) << v.output;
    EXPECT_NE(usageText().find("-eNAME"), std::string::npos);
}

TEST(CommandLine, NameCodePage) {
    EXPECT_EQ(parse({"x", "a"}).settings->nameCodePage, kDefaultNameCodePage);
    struct Case {
        std::string option;
        std::optional<std::string> codePage;
    };
    // The option letter matches in either case, but its value is kept as typed: -Ecp850 gives
    // cp850, not CP850. The word raw, in either case, gives no code page at all instead of a name.
    const Case cases[] = {{"-eCP437", "CP437"},   {"-Ecp850", "cp850"}, {"-eISO-8859-2", "ISO-8859-2"},
                          {"-eRAW", std::nullopt}, {"-eraw", std::nullopt}, {"-eUTF-8", "UTF-8"}};
    for (const Case& c : cases) {
        Parsed p = parse({"x", "a", c.option});
        ASSERT_EQ(p.status, parseOk) << c.option << p.output;
        EXPECT_EQ(p.settings->nameCodePage, c.codePage) << c.option;
    }
    // A later -e replaces an earlier one, and raw clears a code page that was already set.
    EXPECT_EQ(parse({"x", "a", "-eCP437", "-eraw"}).settings->nameCodePage, std::nullopt);
    EXPECT_EQ(parse({"x", "a", "-eNOSUCH"}).status, parseBadValue);
}

TEST(CommandLine, CommandsAndOptions) {
    {
        Parsed p = parse({"X", "ARC"});
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.settings->command, Command::extract);
        EXPECT_EQ(p.settings->archiveName, "ARC.qbz");
        // Without names, x selects everything through "*", whereas t leaves the list empty, as a
        // check further down shows.
        EXPECT_EQ(p.settings->includePatterns, std::vector<std::string>{"*"});
        // This is 1048576 bytes. The other four commands expect 0, and so does the long option
        // list below.
        EXPECT_EQ(p.settings->bufferSize, 0x100000u);
        EXPECT_EQ(p.output, "");
    }
    const std::vector<std::pair<std::string, Command>> commands = {
        {"l", Command::list}, {"I", Command::info}, {"t", Command::test}, {"V", Command::verify}};
    for (const auto& [letter, command] : commands) {
        Parsed p = parse({letter, "a"});
        ASSERT_EQ(p.status, 0) << letter;
        EXPECT_EQ(p.settings->command, command);
        EXPECT_EQ(p.settings->bufferSize, 0u);
    }
    // Options may stand before, between and after the names. The first bare word after the
    // command, arc, is the archive; m1 and m2 become include patterns in their order. The later
    // -Tout dir replaces -tfirst, while the two -x patterns add up.
    Parsed p = parse({"x", "-y", "-V", "-pn", "-FL", "-fc", "-NS", "-npSe Cret", "-ic", "-tfirst", "-xa*", "arc",
                      "-Tout dir", "m1", "-x*.tmp", "m2", "-d"});
    ASSERT_EQ(p.status, 0) << p.output;
    const Settings& s = *p.settings;
    EXPECT_TRUE(s.assumeYes);
    EXPECT_EQ(s.verbosity, 1);
    EXPECT_FALSE(s.keepPaths);
    EXPECT_EQ(s.nameCase, 1);
    EXPECT_EQ(s.nameAlphabet, 0);
    EXPECT_FALSE(s.delegateVersions);
    EXPECT_EQ(s.password, "Se Cret");
    EXPECT_TRUE(s.continueOnBlockError);
    EXPECT_EQ(s.outputDir, "out dir");
    EXPECT_EQ(s.excludePatterns, (std::vector<std::string>{"a*", "*.tmp"}));
    EXPECT_EQ(s.includePatterns, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(s.archiveName, "arc.qbz");
    EXPECT_EQ(s.bufferSize, 0u);

    EXPECT_EQ(s.threads, 0u);  // the default for the machine

    // Numbers are decimal even with a leading zero: -j016 gives 16, not the 14 that octal reading
    // would give.
    for (const auto& [option, threads] : std::vector<std::pair<std::string, uint32_t>>{
             {"-j1", 1}, {"-J8", 8}, {"-j256", 256}, {"-j016", 16}, {"-j3", 3}})
        EXPECT_EQ(parse({"v", "a", option}).settings->threads, threads) << option;
    // The last -j wins, and in the same way -PR below brings back the paths that -pn dropped.
    EXPECT_EQ(parse({"x", "a", "-j2", "-j5"}).settings->threads, 5u);
    EXPECT_EQ(parse({"x", "a", "-fu"}).settings->nameCase, 2);
    EXPECT_TRUE(parse({"x", "a", "-pn", "-PR"}).settings->keepPaths);
    EXPECT_TRUE(parse({"t", "arc"}).settings->includePatterns.empty());
    Parsed maxPassword = parse({"x", "a", "-np" + std::string(383, 'p')});
    EXPECT_EQ(maxPassword.status, 0);
    EXPECT_EQ(maxPassword.settings->password->size(), 383u);
}

TEST(CommandLine, DefaultExtension) {
    // Only a dot inside the last path component, past its first character, counts as an extension.
    // So dir.d/arc and .arc both get .qbz, while arc.old stays. An empty name stays empty, but
    // a.b/ becomes a.b/.qbz.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"arc", "arc.qbz"},       {"dir.d/arc", "dir.d/arc.qbz"}, {"arc.old", "arc.old"},
        {".arc", ".arc.qbz"},     {"c:arc", "c:arc.qbz"},         {"", ""},
        {"a\\b", "a\\b.qbz"},     {"d\\x.y", "d\\x.y"},           {"a.b/", "a.b/.qbz"},
        {"x", "x.qbz"},
    };
    for (auto [in, out] : cases) {
        // addDefaultExtension edits its argument in place, so it gets a copy and the failure text
        // can still show the input.
        std::string name = in;
        addDefaultExtension(name);
        EXPECT_EQ(name, out) << in;
    }
}

// GoogleTest builds a new fixture object for each test, so every test has its own dir member.
class ResponseFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        std::string path = (dir / name).string();
        // Binary mode keeps \r\n, lone \n and zero bytes exactly as given. The temporary stream is
        // closed at the end of this statement, so the content is written out before the parser
        // opens the file.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    test::TempDir dir;
};

TEST_F(ResponseFile, LinesBecomeArguments) {
    // Spaces after a line's text are cut but those before it belong to the argument, which gives "
    // arc.qbz".
    std::string path = write("r1", "x\n  arc  \n-y\n");
    Parsed p = parse({"-@" + path});
    ASSERT_EQ(p.status, 0) << p.output;
    EXPECT_EQ(p.settings->command, Command::extract);
    EXPECT_EQ(p.settings->archiveName, "  arc.qbz");
    EXPECT_TRUE(p.settings->assumeYes);

    // The same lines without the final line feed: the unended -y is not taken as an argument.
    write("r2", "x\n  arc  \n-y");
    Parsed q = parse({"-@" + (dir / "r2").string()});
    ASSERT_EQ(q.status, 0);
    EXPECT_FALSE(q.settings->assumeYes);
}

TEST_F(ResponseFile, LineEndsAndBlankLines) {
    // Empty lines and the line of spaces yield no argument, and both \r\n and \n end a line. The
    // zero byte splits arc\0-v into the two arguments arc and -v.
    static const char lines[] = "\r\n\nx\r\n   \r\narc\0-v\r\n";
    // The explicit length keeps the zero byte inside the text and drops only the terminator; a
    // string built from the pointer alone would stop after arc.
    std::string path = write("r", std::string(lines, sizeof lines - 1) + "m1\n");
    Parsed p = parse({"-@" + path, "m2"});
    ASSERT_EQ(p.status, 0) << p.output;
    EXPECT_EQ(p.settings->archiveName, "arc.qbz");
    EXPECT_EQ(p.settings->verbosity, 1);
    // The file's arguments take the place of the -@ argument, so m1 comes before m2.
    EXPECT_EQ(p.settings->includePatterns, (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ResponseFile, TooLongLineIsReportedAndItsRestReadOn) {
    // 768 characters is the longest line taken whole.
    std::string exact(768, 'e');
    // The last line has 772 characters. Its first 768 are reported and dropped, and reading
    // resumes in the same line, so rest becomes an argument.
    std::string path = write("r", "x\narc\n" + exact + "\n" + std::string(768, 'a') + "rest\n");
    Parsed p = parse({"-@" + path});
    ASSERT_EQ(p.status, 0) << p.output;
    EXPECT_NE(p.output.find("too long"), std::string::npos);
    EXPECT_EQ(p.settings->includePatterns, (std::vector<std::string>{exact, "rest"}));
}

TEST_F(ResponseFile, MissingFilesAreReportedAndSkipped) {
    std::string missing = (dir / "none").string();
    // A file that can't be read doesn't fail the parse: arc is still taken as the archive. The
    // bare forms -@@ and -@ carry no path, so the default one must appear in the report.
    Parsed p = parse({"x", "-@" + missing, "arc", "-@@", "-@"});
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.output.find(missing), std::string::npos);
    EXPECT_NE(p.output.find("/nonexistent/unqbz.resp"), std::string::npos);
    EXPECT_EQ(p.settings->archiveName, "arc.qbz");
}

TEST_F(ResponseFile, DefaultFileAndNoNesting) {
    // Inside a response file neither -@other nor -@@ is followed. The two lines together print
    // message 7 once, and reading goes on to -y.
    std::string path = write("unqbz.resp", "-@other\n-@@\n-y\n");
    Parsed p = parse({"x", "arc", "-@@"}, path);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.output, msg(7));
    EXPECT_TRUE(p.settings->assumeYes);
}

}  // namespace
}  // namespace unqbz
