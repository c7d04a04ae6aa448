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

class Fixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, ExtractReproducesTheCorpus) {
    ZoneGuard zone;
    const Fixture& f = GetParam();
    fs::path archive = fixturesDir() / f.archive;
    TempDir out;
    ProgramResult x = unqbz({"x", archive.string(), "-y", "-t" + out.path().string()});
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> expected;
    for (const std::string& name : f.files) expected[name] = readAll(corpusDir() / name);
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

INSTANTIATE_TEST_SUITE_P(RecordFilter, Fixtures,
                         ::testing::Values(Fixture{"xform-filtered-level0.qbz", {"kennedy.xls", "sum"}, false},
                                           Fixture{"xform-filtered-level1.qbz", {"kennedy.xls", "sum"}, false},
                                           Fixture{"xform-filtered-level2.qbz", {"kennedy.xls", "sum"}, false}),
                         fixtureName);

}  // namespace
}  // namespace unqbz::test
