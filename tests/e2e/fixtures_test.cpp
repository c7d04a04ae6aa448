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
    [](const auto& info) {
        std::string n = info.param.archive;
        std::string out;
        for (char c : n.substr(0, n.size() - 4)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return out;
    });

// Bytes an entry of the transform fixtures holds: a corpus file ("name"), or
// the first count bytes of a bzip2-compressed corpus file ("file.bz2:count").
std::string sourceBytes(const std::string& source) {
    const size_t colon = source.find(':');
    if (colon == std::string::npos) return readAll(corpusDir() / source);
    fs::path bzip2;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / "bzip2")) bzip2 = fs::path(dir) / "bzip2";
    EXPECT_FALSE(bzip2.empty()) << "bzip2 is needed";
    const ProgramResult r = runProgram(bzip2, {"-dc", (corpusDir() / source.substr(0, colon)).string()});
    EXPECT_EQ(r.status, 0);
    return r.output.substr(0, std::stoul(source.substr(colon + 1)));
}

struct SourcedFixture {
    const char* archive;
    std::vector<std::pair<std::string, std::string>> entries;  // entry name, source
};

class TransformFixtures : public ::testing::TestWithParam<SourcedFixture> {};

TEST_P(TransformFixtures, ExtractReproducesTheSources) {
    ZoneGuard zone;
    const SourcedFixture& f = GetParam();
    const fs::path archive = fixturesDir() / f.archive;
    TempDir out;
    ProgramResult x = unqbz({"x", archive.string(), "-y", "-t" + out.path().string()});
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> expected;
    for (const auto& [name, source] : f.entries) expected[name] = sourceBytes(source);
    EXPECT_TRUE(treeOf(out.path()) == expected);
    expectTestAndVerboseListPass(archive);
}

const std::vector<std::pair<std::string, std::string>> kAllCorpusEntries = {
    {"alice29.txt", "alice29.txt"}, {"asyoulik.txt", "asyoulik.txt"}, {"cp.html", "cp.html"},
    {"fields.c", "fields.c"},       {"grammar.lsp", "grammar.lsp"},   {"kennedy.xls", "kennedy.xls"},
    {"lcet10.txt", "lcet10.txt"},   {"plrabn12.txt", "plrabn12.txt"}, {"ptt5", "ptt5"},
    {"sum", "sum"},                 {"xargs.1", "xargs.1"},           {"ooffice.head", "silesia/ooffice.bz2:307200"},
    {"x-ray.head", "silesia/x-ray.bz2:204800"}};

// Long-range matches over text (type 4) and record (type 0) sub-blocks, and
// every type chosen by content: enabled once those types decode.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_LongRange, TransformFixtures,
    ::testing::Values(
        SourcedFixture{"xform-longrange-level1.qbz",
                       {{"alice29.txt", "alice29.txt"}, {"kennedy.xls", "kennedy.xls"}, {"copy/alice29.txt", "alice29.txt"}}},
        SourcedFixture{"xform-longrange-level2.qbz",
                       {{"alice29.txt", "alice29.txt"}, {"kennedy.xls", "kennedy.xls"}, {"copy/alice29.txt", "alice29.txt"}}},
        SourcedFixture{"xform-auto-level0.qbz", kAllCorpusEntries}, SourcedFixture{"xform-auto-level1.qbz", kAllCorpusEntries},
        SourcedFixture{"xform-auto-level2.qbz", kAllCorpusEntries}),
    [](const auto& info) {
        std::string n = info.param.archive;
        std::string out;
        for (char c : n.substr(0, n.size() - 4)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return out;
    });

}  // namespace
}  // namespace unqbz::test
