// The real program: start-up output, command-line failures and the hand-over of
// other format versions to a sibling program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "app/entry.h"
#include "archive/format.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;

// The whole output is compared, not searched, so a single extra or missing character around the
// banner or the usage text fails.
TEST(FrontEnd, NoArgumentsShowsBannerUsageAndNewline) {
    auto r = test::runProgram(test::unqbzBinary(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, bannerText(versionText(970), false) + std::string(usageText()) + "\n");
}

TEST(FrontEnd, HelpAndVersionExitWith0) {
    const std::string banner = bannerText(versionText(970), false);
    for (const char* flag : {"--help", "-h"}) {
        auto r = test::runProgram(test::unqbzBinary(), {flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.output, banner + std::string(usageText()) + "\n") << flag;
    }
    auto v = test::runProgram(test::unqbzBinary(), {"--version"});
    EXPECT_EQ(v.status, 0);
    // The banner has to be an exact prefix. What follows is only searched for the two version
    // numbers, so the wording around them may change without breaking the test.
    EXPECT_EQ(v.output.substr(0, banner.size()), banner);
    const std::string version = v.output.substr(banner.size());
    EXPECT_NE(version.find("0.970"), std::string::npos) << version;
    EXPECT_NE(version.find("format version 0.969"), std::string::npos) << version;
    // With anything else they are no flags of their own.
    EXPECT_EQ(test::runProgram(test::unqbzBinary(), {"--help", "x"}).status, 2);
    EXPECT_EQ(test::runProgram(test::unqbzBinary(), {"x", "a", "-h"}).status, 2);
}

TEST(FrontEnd, CommandLineFailuresExitWith2) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Builds the expected text from the program's own message table. The cases therefore pin which
    // message number is chosen and what is put into it, not the wording.
    auto msg = [](unsigned n, std::initializer_list<FormatArg> a = {}) { return format(commandLineMessage(n), a); };
    const std::vector<Case> cases = {
        {{"xl"}, msg(0, {"xl"})},
        {{"q"}, msg(1, {FormatArg::character('q')})},
        {{"x"}, msg(3)},
        {{"x", "a", "-t"}, msg(4)},
        {{"t", "a", "b"}, msg(5, {"b"})},
        {{"x", "a", "-pq"}, msg(6, {FormatArg::character('q')})},
        {{"x", "a", "-k"}, msg(8, {"-k"})},
        {{"x", "a", "-x"}, msg(9)},
        {{"x", "a", "-yv"}, msg(10, {FormatArg::character('v'), "-yv"})},
        {{"x", "a", "-e"}, msg(11)},
        {{"x", "a", "-eNOSUCH"}, msg(12, {"NOSUCH"})},
    };
    for (const auto& c : cases) {
        auto r = test::runProgram(test::unqbzBinary(), c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        // Full equality also proves that the usage text is not printed after an error. The last
        // argument labels the case, as it is the one that differs.
        EXPECT_EQ(r.output, bannerText(versionText(970), false) + c.expected + "\n") << c.args.back();
    }
}

// Runs a copy of the program in a temporary folder, next to shell scripts that stand for the
// siblings. A script records how it was called and ends with a chosen status, so a test can see
// both sides of the hand-over.
class Delegation : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir / "unqbz";
        // The tests expect siblings in the same folder as the running program, so it is copied to
        // where the scripts are written.
        fs::copy_file(test::unqbzBinary(), program);
        archive = "my \"odd\" arc.qbz";
        writeArchive(archive, 960);
        // The program itself gives 0, 1 or 2 in these tests, so a 7 can only have come from the
        // script.
        writeSibling("unqbz0960", 7);
    }
    void writeArchive(const std::string& name, uint32_t version) {
        // The version sits above the low three bits of a 16-bit word stored high byte first: 960
        // << 3 is 0x1E00, written as 1E 00, and 905 gives 1C 48.
        uint32_t word = version << 3;
        std::ofstream(dir / name, std::ios::binary)
            << "QBZ" << static_cast<char>(word >> 8) << static_cast<char>(word & 0xFF) << std::string(40, '\0');
    }
    void writeSibling(const std::string& name, int status) {
        fs::path path = dir / name;
        // The script writes its own path, then each argument in brackets on a line of its own, so
        // an argument split at a blank would show as two lines. The temporary stream closes the
        // file at the end of the statement, before anything runs it.
        std::ofstream(path) << "#!/bin/sh\n"
                               "out=\"$(dirname \"$0\")/received\"\n"
                               ": > \"$out\"\n"
                               "printf '%s\\n' \"$0\" >> \"$out\"\n"
                               "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
                               "exit " << status << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    // Without a record file the result is empty, which the tests read as "no sibling ran".
    std::vector<std::string> received() {
        std::ifstream in(dir / "received");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    test::ProgramResult run(const std::vector<std::string>& args, const std::string& input = {}) {
        return test::runProgram(program, args, input, dir.path());
    }
    test::TempDir dir;
    fs::path program;
    // A bare name, found because run() starts the program in dir. The blanks and quotes in it
    // would expose any careless quoting on the way to the sibling.
    std::string archive;
};

TEST_F(Delegation, HandsTheArgumentsOnUnchanged) {
    auto r = run({"x", archive, "-y"});
    EXPECT_EQ(r.status, 7);
    // The given arguments arrive in order and unaltered, with "-ns" added behind them for version
    // 960.
    EXPECT_EQ(received(), (std::vector<std::string>{(dir / "unqbz0960").string(), "[x]", "[" + archive + "]", "[-y]", "[-ns]"}));
    EXPECT_NE(r.output.find(archive), std::string::npos);
}

TEST_F(Delegation, AsksFirstWithoutYes) {
    auto declined = run({"l", archive}, "n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_TRUE(received().empty());
    EXPECT_NE(declined.output.find((dir / "unqbz0960").string()), std::string::npos);
    // No input at all counts as a refusal, just like "n".
    auto ended = run({"l", archive});
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(received().empty());
    // The "q" is no answer and is passed over; the capital "Y" then accepts.
    auto accepted = run({"l", archive}, "qY");
    EXPECT_EQ(accepted.status, 7);
    // Four lines: the script's path, "l", the archive and the added "-ns".
    EXPECT_EQ(received().size(), 4u);
}

TEST_F(Delegation, OlderVersionGetsNoNsAndMissingSiblingIsReported) {
    writeArchive("old.qbz", 905);
    writeSibling("unqbz0905", 0);
    // The archive is given without its extension and must reach the sibling that way, although the
    // file found is old.qbz. The quotes inside the password option must survive too.
    auto r = run({"t", "old", "-y", "-np\"x y\""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(received(), (std::vector<std::string>{(dir / "unqbz0905").string(), "[t]", "[old]", "[-y]", "[-np\"x y\"]"}));
    writeArchive("other.qbz", 961);
    auto missing = run({"x", "other.qbz", "-y"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find((dir / "unqbz0961").string()), std::string::npos);
}

// Each run has "-y", so a missing record cannot be due to an unanswered question. The exit status
// is left unchecked because these archives are only a header followed by zero bytes.
TEST_F(Delegation, NotWithNsNorForInfoNorForOwnVersion) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"x", archive, "-y", "-ns"}, {"i", archive, "-y"}}) {
        run(args);
        EXPECT_FALSE(fs::exists(dir / "received")) << args[0];
    }
    writeArchive("own.qbz", 969);
    run({"x", "own", "-y"});
    EXPECT_FALSE(fs::exists(dir / "received"));
}

}  // namespace
}  // namespace unqbz
