// The manual pages in man/: they render without a warning, and each describes
// every option that its program's --help shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/paths.h"
#include "support/run_program.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;

struct Page {
    const char* name;
    fs::path program;
    bool capitalOptions;  // unqbz's are lower case: capitals are placeholders (-eNAME)
};

std::vector<Page> pages() {
    return {{"unqbz.1", test::unqbzBinary(), false}, {"qbzpack.1", test::qbzpackBinary(), true}};
}

// The options in a text: "-" or "--" and letters (and @) after a space, a
// parenthesis or the start of a line, up to the first other character.
std::set<std::string> optionsIn(const std::string& text, bool capitalOptions) {
    auto optionChar = [&](char c) {
        return (c >= 'a' && c <= 'z') || c == '@' || (capitalOptions && c >= 'A' && c <= 'Z');
    };
    std::set<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '(';
        if (!starts || text[i] != '-') continue;
        size_t end = i + 1;
        if (end < text.size() && text[end] == '-') ++end;
        const size_t name = end;
        while (end < text.size() && optionChar(text[end])) ++end;
        if (end > name) found.insert(text.substr(i, end - i));
        i = end - 1;
    }
    return found;
}

fs::path manualPage(const char* name) { return test::sourceDir() / "man" / name; }

fs::path findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The options a page describes: those in the tag line of each .TP paragraph,
// with roff's \- read as a hyphen.
std::set<std::string> describedOptions(const std::string& source, bool capitalOptions) {
    std::string tags;
    std::istringstream lines(source);
    bool tagNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (tagNext) {
            for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
            tags += line + "\n";
        }
        tagNext = line == ".TP";
    }
    return optionsIn(tags, capitalOptions);
}

TEST(ManualPages, RenderWithoutWarnings) {
    const fs::path groff = findInPath("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed";
    for (const Page& page : pages()) {
        SCOPED_TRACE(page.name);
        auto r = test::runProgram(groff, {"-ww", "-man", "-z", manualPage(page.name).string()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
    }
}

TEST(ManualPages, DescribeEveryOptionOfTheUsage) {
    for (const Page& page : pages()) {
        SCOPED_TRACE(page.name);
        if (page.program.empty()) continue;  // no qbzpack in this build
        const auto help = test::runProgram(page.program, {"--help"});
        ASSERT_EQ(help.status, 0);
        const auto described = describedOptions(readText(manualPage(page.name)), page.capitalOptions);
        const auto shown = optionsIn(help.output, page.capitalOptions);
        ASSERT_GE(shown.size(), 10u) << help.output;
        for (const std::string& option : shown) EXPECT_TRUE(described.count(option)) << option << " is not described";
    }
}

}  // namespace
}  // namespace unqbz
