// The directories of the independently written archives: every archive that
// is neither split nor encrypted lists exactly the entries of its manifest,
// with the corpus files' sizes, the common stored time and its attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "archive/archive_reader.h"
#include "support/recording_console.h"
#include "support/paths.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;

// One row of the expectation table. The 0xFF and -1 marks make the test skip that property, so a
// row pins down just what its manifest states. The attributes member has a default and comes last,
// which lets rows leave it out; the value is combined with the selected bit before the comparison.
struct Fixture {
    std::string archive;
    std::vector<std::string> entries;
    uint8_t dataCheck, blockCheck;  // 0xFF: not stated
    int modelLevel;                 // -1: not stated
    int blockSizeCode;              // -1: not stated
    uint8_t alphabet;               // 0xFF: not stated
    uint8_t attributes = 0;
};

// Gives the expected unpacked size of an entry. The two ".head" entries have fixed sizes, 300 *
// 1024 and 200 * 1024 bytes, and are not looked up in the corpus folder. "copy/alice29.txt" is
// measured through the original alice29.txt. A corpus file that is absent makes file_size throw,
// which fails the test.
uint64_t corpusSize(const std::string& entry) {
    if (entry == "ooffice.head") return 307200;
    if (entry == "x-ray.head") return 204800;
    fs::path p = test::corpusDir() / (entry == "copy/alice29.txt" ? std::string("alice29.txt") : entry);
    return fs::file_size(p);
}

// The order counts as well as the names, because the test compares whole vectors with the listed
// names.
const std::vector<std::string> allEleven = {"alice29.txt", "asyoulik.txt", "cp.html", "fields.c", "grammar.lsp", "kennedy.xls",
                                            "lcet10.txt",  "plrabn12.txt", "ptt5",    "sum",      "xargs.1"};

// Builds the table on each call: twelve fixed rows, then fourteen from the loop over the levels,
// 26 archives in total.
std::vector<Fixture> fixtures() {
    std::vector<std::string> autoEntries = allEleven;
    autoEntries.push_back("ooffice.head");
    autoEntries.push_back("x-ray.head");
    std::vector<Fixture> f = {
        {"solid-stored-subblocks.qbz", {"alice29.txt", "fields.c", "grammar.lsp"}, 2, 7, -1, -1, 0xFF},
        {"solid-plain-stored-payload.qbz", {"grammar.lsp", "xargs.1"}, 0xFF, 0xFF, -1, -1, 0xFF},
        {"solid-lzp-mode1.qbz", {"lcet10.txt"}, 0xFF, 0xFF, -1, -1, 0xFF},
        {"solid-lzp-mode2.qbz", {"plrabn12.txt"}, 0xFF, 0xFF, -1, -1, 0xFF},
        {"solid-multiblock.qbz", {"kennedy.xls", "ptt5", "lcet10.txt"}, 6, 5, -1, 0, 1},
        {"solid-level0.qbz", {"cp.html", "fields.c"}, 1, 3, 0, -1, 0xFF},
        {"solid-level2.qbz", {"asyoulik.txt", "sum"}, 4, 2, 2, -1, 0xFF},
        {"solid-readonly.qbz", {"xargs.1"}, 0xFF, 0, -1, -1, 0xFF, 1},
        {"xform-columns.qbz", {"kennedy.xls"}, 0xFF, 0xFF, -1, -1, 0xFF},
        {"xform-image.qbz", {"ptt5"}, 0xFF, 0xFF, -1, -1, 0xFF},
        {"xform-longrange-level1.qbz", {"alice29.txt", "kennedy.xls", "copy/alice29.txt"}, 0xFF, 0xFF, 1, -1, 0xFF},
        {"xform-longrange-level2.qbz", {"alice29.txt", "kennedy.xls", "copy/alice29.txt"}, 0xFF, 0xFF, 2, -1, 0xFF},
    };
    // Level 0 adds four rows, levels 1 and 2 add five each. The level is part of the file name and
    // also the expected modelLevel, so an archive under the wrong name shows up as a mismatch.
    for (int level = 0; level <= 2; ++level) {
        const std::string l = std::to_string(level);
        f.push_back({"xform-filtered-level" + l + ".qbz", {"kennedy.xls", "sum"}, 0xFF, 0xFF, level, -1, 0xFF});
        f.push_back({"xform-text-level" + l + ".qbz", {"alice29.txt", "cp.html", "fields.c", "xargs.1"},
                     0xFF, 0xFF, level, -1, 0xFF});
        f.push_back({"xform-audio-level" + l + ".qbz", {"x-ray.head"}, 0xFF, 0xFF, level, -1, 0xFF});
        f.push_back({"xform-auto-level" + l + ".qbz", autoEntries, 0xFF, 0xFF, level, -1, 0xFF});
        if (level > 0)
            f.push_back({"xform-x86-level" + l + ".qbz", {"ooffice.head"}, 0xFF, 0xFF, level, -1, 0xFF});
    }
    return f;
}

TEST(FixtureDirectories, MatchTheManifest) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.archive);
        ReaderOptions options;
        options.archiveName = (test::fixturesDir() / f.archive).string();
        test::RecordingConsole console;
        ArchiveReader reader(options, console);
        // ASSERT leaves the whole test, so the first archive that fails to list also ends the
        // checks of the rows after it; the trace names it.
        ASSERT_EQ(reader.list(), 0);
        EXPECT_EQ(reader.entryNames, f.entries);
        // Summed from the reader's own sizes, so the later check tests that totalSize agrees with
        // the entry table, while the loop ties each size to the corpus.
        uint64_t total = 0;
        for (uint32_t i = 0; i < reader.entryCount; ++i) {
            EXPECT_EQ(reader.entrySizes[i], corpusSize(f.entries[i])) << f.entries[i];
            // The MS-DOS form of 28 February 2009 15:31:18.
            EXPECT_EQ(reader.entryTimes[i], 0x3A5C7BE9u);
            // Listing without a selection leaves every entry selected. For solid-readonly.qbz the
            // expected value is the selected bit with 1 added.
            EXPECT_EQ(reader.entryAttributes[i], ArchiveReader::selectedBit | f.attributes);
            total += reader.entrySizes[i];
        }
        EXPECT_EQ(reader.totalSize, total);
        if (f.dataCheck != 0xFF) {
            EXPECT_EQ(reader.properties().dataCheckMethod, f.dataCheck);
        }
        if (f.blockCheck != 0xFF) {
            EXPECT_EQ(reader.properties().blockCheckMethod, f.blockCheck);
        }
        // The sign is tested before the cast; an unstated -1 would otherwise be compared as
        // 4294967295.
        if (f.modelLevel >= 0) {
            EXPECT_EQ(reader.properties().modelLevel, static_cast<uint32_t>(f.modelLevel));
        }
        if (f.blockSizeCode >= 0) {
            EXPECT_EQ(reader.properties().blockSizeCode, f.blockSizeCode);
        }
        if (f.alphabet != 0xFF) {
            EXPECT_EQ(reader.properties().nameAlphabet, f.alphabet);
        }
    }
}

// The split and encrypted archives, opened with their passwords: the same
// check on the entries, and the cipher that opened each one.
TEST(FixtureDirectories, SplitAndEncryptedArchivesListWithTheirPasswords) {
    // The password is a borrowed pointer, to a literal or into the string below, so its owner must
    // outlive the table.
    struct Sealed {
        std::string archive;
        std::vector<std::string> entries;
        const char* password;  // null: not encrypted
        uint32_t cipher;
        bool split;
    };
    // Six rows keep a pointer from c_str() of this string, so it has to stay alive and unchanged
    // until the loop ends.
    const std::string horse = "correct horse battery staple";
    std::vector<Sealed> sealed = {
        {"crypt-hidden.qbz", {"xargs.1"}, "hidden one", 5, false},
        {"vol/split.qbz", {"alice29.txt"}, nullptr, 0, true},
        {"volcrypt/split-aes.qbz", {"asyoulik.txt"}, "split and sealed", 1, true},
    };
    // Same entries and password for ids 1 to 6, so these rows differ in the archive and in the
    // cipher the reader must report.
    for (uint32_t id = 1; id <= 6; ++id)
        sealed.push_back({"crypt-cipher" + std::to_string(id) + ".qbz", {"grammar.lsp", "fields.c"}, horse.c_str(), id, false});
    for (const Sealed& f : sealed) {
        SCOPED_TRACE(f.archive);
        ReaderOptions options;
        options.archiveName = (test::fixturesDir() / f.archive).string();
        options.assumeYes = true;
        test::RecordingConsole console(true);
        if (f.password) console.passwords.push_back(f.password);
        // The number of answers used is not checked; just the password prompts are counted.
        for (int i = 0; i < 8; ++i) console.answers.push_back('y');
        ArchiveReader reader(options, console);
        ASSERT_EQ(reader.list(), 0);
        EXPECT_EQ(reader.entryNames, f.entries);
        for (uint32_t i = 0; i < reader.entryCount; ++i) EXPECT_EQ(reader.entrySizes[i], corpusSize(f.entries[i]));
        EXPECT_EQ(reader.properties().cipherId, f.cipher);
        EXPECT_EQ(reader.properties().multiVolume != 0, f.split);
        EXPECT_EQ(console.passwordPrompts, f.password ? 1 : 0);
        // The password entered is kept for the reader's later operations.
        ASSERT_EQ(reader.list(), 0);
        // The counter runs over both listings: still 1 means the second call did not prompt. One
        // password was queued, so there is no second one to give either.
        EXPECT_EQ(console.passwordPrompts, f.password ? 1 : 0);
    }
}

}  // namespace
}  // namespace unqbz
