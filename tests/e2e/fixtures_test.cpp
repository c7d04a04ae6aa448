// The independent archives of the shared fixtures: x reproduces the corpus
// files with the stored time and attributes; t and v pass; the split and
// encrypted ones also list and show their cipher.
#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

// One archive and what must come out of it. The entries of files serve twice: as the paths
// expected in the extracted tree and as the key to their contents. A non-empty extra also switches
// on the checks of l and i at the end of the test.
struct Fixture {
    // Relative to the fixtures folder, and ending in a suffix of four characters, which
    // fixtureName cuts off.
    const char* archive;
    std::vector<std::string> files;
    // Holds for all files of the archive; false is checked too, so an entry wrongly made read-only
    // fails.
    bool readOnly;
    std::vector<std::string> extra = {};  // the password and -y for the volume questions
    const char* cipher = nullptr;         // what i shows, for an encrypted archive
};

// An entry's expected contents: the corpus file of its base name (copy/F is
// F again), or the head of a Silesia file that the fixtures name NAME.head
// (decompressed here with bzip2).
std::string expectedContents(const std::string& name) {
    // How many leading bytes of the decompressed file the entry holds: 300 KiB and 200 KiB.
    static const std::map<std::string, size_t> heads = {{"ooffice.head", 307200}, {"x-ray.head", 204800}};
    const auto head = heads.find(name);
    if (head == heads.end()) return readAll(corpusDir() / fs::path(name).filename());
    // Keeps each head for the whole run, since several fixtures share one and decompressing is
    // needed only once. An empty string means not made yet, so a failed attempt is repeated at the
    // next call.
    static std::map<std::string, std::string> made;
    std::string& bytes = made[name];
    if (bytes.empty()) {
        // Drops the five characters of ".head": "x-ray.head" gives "x-ray.bz2".
        const std::string file = name.substr(0, name.size() - 5) + ".bz2";
        ProgramResult r = runProgram(findProgram("bzip2"), {"-dc", (corpusDir() / "silesia" / file).string()});
        // ASSERT_EQ would not compile in a function that returns a value. After a failure here the
        // test goes on with whatever output there was.
        EXPECT_EQ(r.status, 0) << r.errors;
        bytes = r.output.substr(0, head->second);
    }
    return bytes;
}

// Holds no state of its own. The single test below runs for every row of the suites that follow,
// whose first argument only groups them by feature.
class Fixtures : public ::testing::TestWithParam<Fixture> {};

// Turns the archive's path into a legal test name: "vol/split.qbz" becomes "vol_split". Two
// archives in one suite must not map to the same name, as googletest requires unique ones.
std::string fixtureName(const ::testing::TestParamInfo<Fixture>& info) {
    std::string n = info.param.archive;
    std::string out;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    for (char c : n.substr(0, n.size() - 4)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

TEST_P(Fixtures, ExtractReproducesTheCorpus) {
    ZoneGuard zone;
    const Fixture& f = GetParam();
    fs::path archive = fixturesDir() / f.archive;
    TempDir out;
    // The split fixtures carry -y in extra as well, so x gets it twice there; l and i get it only
    // from extra.
    std::vector<std::string> args = {"x", archive.string(), "-y", "-t" + out.path().string()};
    args.insert(args.end(), f.extra.begin(), f.extra.end());
    ProgramResult x = unqbz(args);
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> expected;
    for (const std::string& name : f.files) expected[name] = expectedContents(name);
    // Compares whole maps, so a missing file, an unexpected one and a changed byte all fail.
    EXPECT_EQ(treeOf(out.path()), expected);
    for (const std::string& name : f.files) {
        EXPECT_EQ(mtimeOf(out / name), fixtureSeconds) << name;
        EXPECT_EQ(isReadOnly(out / name), f.readOnly) << name;
    }
    expectTestAndVerboseListPass(archive, f.extra);
    // Fixtures without extra arguments are done here; only split and encrypted ones go on to l and
    // i.
    if (f.extra.empty()) return;
    std::vector<std::string> list = {"l", archive.string()};
    list.insert(list.end(), f.extra.begin(), f.extra.end());
    ProgramResult l = unqbz(list);
    EXPECT_EQ(l.status, 0) << l.output;
    // The spaces on both sides keep a name from matching as part of a longer one.
    for (const std::string& name : f.files) EXPECT_NE(l.output.find(" " + name + " "), std::string::npos) << l.output;
    // Reuses the arguments of l, so i gets the same archive, password and answers.
    list[0] = "i";
    ProgramResult i = unqbz(list);
    EXPECT_EQ(i.status, 0) << i.output;
    // The padding after the label is part of the match. Without a cipher the line must say "none",
    // as for vol/split.qbz, which is split but not encrypted.
    EXPECT_NE(i.output.find(std::string("Encryption:       ") + (f.cipher ? f.cipher : "none")), std::string::npos)
        << i.output;
}

// solid-readonly.qbz is the one row in these suites that expects the read-only attribute.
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

// The same four files at each level, so a failure in one row alone points to that level.
INSTANTIATE_TEST_SUITE_P(
    Text, Fixtures,
    ::testing::Values(Fixture{"xform-text-level0.qbz", {"alice29.txt", "cp.html", "fields.c", "xargs.1"}, false},
                      Fixture{"xform-text-level1.qbz", {"alice29.txt", "cp.html", "fields.c", "xargs.1"}, false},
                      Fixture{"xform-text-level2.qbz", {"alice29.txt", "cp.html", "fields.c", "xargs.1"}, false}),
    fixtureName);

INSTANTIATE_TEST_SUITE_P(Audio, Fixtures,
                         ::testing::Values(Fixture{"xform-audio-level0.qbz", {"x-ray.head"}, false},
                                           Fixture{"xform-audio-level1.qbz", {"x-ray.head"}, false},
                                           Fixture{"xform-audio-level2.qbz", {"x-ray.head"}, false}),
                         fixtureName);
INSTANTIATE_TEST_SUITE_P(RecordFilter, Fixtures,
                         ::testing::Values(Fixture{"xform-filtered-level0.qbz", {"kennedy.xls", "sum"}, false},
                                           Fixture{"xform-filtered-level1.qbz", {"kennedy.xls", "sum"}, false},
                                           Fixture{"xform-filtered-level2.qbz", {"kennedy.xls", "sum"}, false}),
                         fixtureName);

// One single argument: the password follows -np directly, spaces included.
const std::vector<std::string> kHorse = {"-npcorrect horse battery staple"};

// The first six rows differ only in archive and cipher. split-aes.qbz needs both kinds of extra
// argument, -y for the volumes and the password.
INSTANTIATE_TEST_SUITE_P(
    Sealed, Fixtures,
    ::testing::Values(Fixture{"crypt-cipher1.qbz", {"grammar.lsp", "fields.c"}, false, kHorse, "AES/Rijndael"},
                      Fixture{"crypt-cipher2.qbz", {"grammar.lsp", "fields.c"}, false, kHorse, "Blowfish"},
                      Fixture{"crypt-cipher3.qbz", {"grammar.lsp", "fields.c"}, false, kHorse, "CAST-128"},
                      Fixture{"crypt-cipher4.qbz", {"grammar.lsp", "fields.c"}, false, kHorse, "triple-DES"},
                      Fixture{"crypt-cipher5.qbz", {"grammar.lsp", "fields.c"}, false, kHorse, "Serpent"},
                      Fixture{"crypt-cipher6.qbz", {"grammar.lsp", "fields.c"}, false, kHorse, "Twofish"},
                      // The cipher the hidden-cipher archive turns out to use.
                      Fixture{"crypt-hidden.qbz", {"xargs.1"}, false, {"-nphidden one"}, "Serpent"},
                      Fixture{"vol/split.qbz", {"alice29.txt"}, false, {"-y"}},
                      Fixture{"volcrypt/split-aes.qbz", {"asyoulik.txt"}, false, {"-y", "-npsplit and sealed"}, "AES/Rijndael"}),
    fixtureName);
INSTANTIATE_TEST_SUITE_P(Transforms, Fixtures,
                         ::testing::Values(Fixture{"xform-columns.qbz", {"kennedy.xls"}, false},
                                           Fixture{"xform-image.qbz", {"ptt5"}, false}),
                         fixtureName);

// These hold x86 sub-blocks in the staged form: converted, then filtered.
INSTANTIATE_TEST_SUITE_P(StagedX86, Fixtures,
                         ::testing::Values(Fixture{"xform-x86-level1.qbz", {"ooffice.head"}, false},
                                           Fixture{"xform-x86-level2.qbz", {"ooffice.head"}, false}),
                         fixtureName);

// The eleven plain corpus files and the two heads. The order is free, because the test puts the
// names into a map.
const std::vector<std::string> kAllCorpusEntries = {
    "alice29.txt", "asyoulik.txt", "cp.html", "fields.c", "grammar.lsp", "kennedy.xls",  "lcet10.txt",
    "plrabn12.txt", "ptt5",       "sum",     "xargs.1",  "ooffice.head", "x-ray.head"};
// The same text comes twice with kennedy.xls listed between, and both copies must be extracted in
// full under their own paths.
const std::vector<std::string> kRepeatedEntries = {"alice29.txt", "kennedy.xls", "copy/alice29.txt"};

// Long-range matches across blocks, and every type chosen by content.
INSTANTIATE_TEST_SUITE_P(LongRange, Fixtures,
                         ::testing::Values(Fixture{"xform-longrange-level1.qbz", kRepeatedEntries, false},
                                           Fixture{"xform-longrange-level2.qbz", kRepeatedEntries, false},
                                           Fixture{"xform-auto-level0.qbz", kAllCorpusEntries, false},
                                           Fixture{"xform-auto-level1.qbz", kAllCorpusEntries, false},
                                           Fixture{"xform-auto-level2.qbz", kAllCorpusEntries, false}),
                         fixtureName);

}  // namespace
}  // namespace unqbz::test
