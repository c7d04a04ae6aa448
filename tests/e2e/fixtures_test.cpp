// The independent archives of the shared fixtures: x reproduces the corpus
// files with the stored time and attributes; t and v pass.
#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

struct Fixture {
    const char* archive;
    std::vector<std::string> files;
    bool readOnly;
};

// bzip2 from the search path, as the tests' package list installs it.
fs::path bzip2Program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "bzip2";
        if (!candidate.parent_path().empty() && fs::is_regular_file(candidate)) return candidate;
        start = end + 1;
    }
    return "/usr/bin/bzip2";
}

// An entry's expected contents: a corpus file, or the head of a Silesia
// file that the fixtures name NAME.head.
std::string expectedContents(const std::string& name) {
    if (name != "ooffice.head") return readAll(corpusDir() / name);
    static const std::string head = [] {
        ProgramResult r = runProgram(bzip2Program(), {"-dc", (corpusDir() / "silesia" / "ooffice.bz2").string()});
        EXPECT_EQ(r.status, 0) << r.errors;
        return r.output.substr(0, 307200);
    }();
    return head;
}

class Fixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, ExtractReproducesTheCorpus) {
    ZoneGuard zone;
    const Fixture& f = GetParam();
    fs::path archive = fixturesDir() / f.archive;
    TempDir out;
    ProgramResult x = unqbz({"x", archive.string(), "-y", "-t" + out.path().string()});
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> expected;
    for (const std::string& name : f.files) expected[name] = expectedContents(name);
    EXPECT_EQ(treeOf(out.path()), expected);
    for (const std::string& name : f.files) {
        EXPECT_EQ(mtimeOf(out / name), fixtureSeconds) << name;
        EXPECT_EQ(isReadOnly(out / name), f.readOnly) << name;
    }
    expectTestAndVerboseListPass(archive);
}

std::string fixtureName(const ::testing::TestParamInfo<Fixture>& info) {
    std::string n = info.param.archive;
    std::string out;
    for (char c : n.substr(0, n.size() - 4)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Solid, Fixtures,
    ::testing::Values(Fixture{"solid-stored-subblocks.qbz", {"alice29.txt", "fields.c", "grammar.lsp"}, false},
                      Fixture{"solid-plain-stored-payload.qbz", {"grammar.lsp", "xargs.1"}, false},
                      Fixture{"solid-lzp-mode1.qbz", {"lcet10.txt"}, false},
                      Fixture{"solid-lzp-mode2.qbz", {"plrabn12.txt"}, false},
                      Fixture{"solid-multiblock.qbz", {"kennedy.xls", "ptt5", "lcet10.txt"}, false},
                      Fixture{"solid-level0.qbz", {"cp.html", "fields.c"}, false},
                      Fixture{"solid-level2.qbz", {"asyoulik.txt", "sum"}, false},
                      Fixture{"solid-readonly.qbz", {"xargs.1"}, true}),
    fixtureName);

INSTANTIATE_TEST_SUITE_P(Transforms, Fixtures,
                         ::testing::Values(Fixture{"xform-columns.qbz", {"kennedy.xls"}, false},
                                           Fixture{"xform-image.qbz", {"ptt5"}, false}),
                         fixtureName);

// These hold x86 sub-blocks in the staged form, whose second step is the
// record filter's: they pass once the filtered path is part of the build.
INSTANTIATE_TEST_SUITE_P(DISABLED_StagedX86, Fixtures,
                         ::testing::Values(Fixture{"xform-x86-level1.qbz", {"ooffice.head"}, false},
                                           Fixture{"xform-x86-level2.qbz", {"ooffice.head"}, false}),
                         fixtureName);

}  // namespace
}  // namespace unqbz::test
