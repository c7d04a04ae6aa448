/*
 * Writes small archives with the writer library and reads their directories back through
 * ArchiveReader, comparing fields, return codes and the message numbers a recording console
 * collects. ReaderRun carries the common path: a layout becomes bytes, the bytes a file in a
 * temporary directory, and the file a reader. Tests then set options and call list(), or
 * openArchive() followed by readDirectory() when they need its flags. Later tests feed changed,
 * cut or oversized directories, and expect no entries to be left behind after those failures that
 * check the count.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <filesystem>
#include <memory>

#include "archive/archive_reader.h"
#include "support/directory_bomb.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "writer/archive/directory_writer.h"
#include "writer/entropy/integer_codes.h"

namespace unqbz {
namespace {

using test::RecordingConsole;
using writer::ArchiveLayout;
using writer::EntryLayout;

constexpr uint32_t storedTime = 0x3A5C7BE9;

// The entries differ on purpose: mixed case for the name patterns, a size above 32 bits, an empty
// file, and README last and outside the directories for the selection tests.
ArchiveLayout sampleLayout(uint32_t alphabet = 0) {
    ArchiveLayout layout;
    layout.alphabet = alphabet;
    layout.entries = {{"docs/a.txt", 0, storedTime, 3},
                    {"docs/B.TXT", 1, storedTime + 2, 0},
                    {"src/main.c", 5, 0x12345678, 0x123456789ull},
                    {"README", 2, storedTime, 70000}};
    return layout;
}

// One reader run over an archive file written from bytes.
struct ReaderRun {
    // The members above reader are declared first so that they outlive it. The reader follows
    // later changes to options, which is why tests may set them between construction and list().
    test::TempDir dir;
    ReaderOptions options;
    RecordingConsole console;
    std::unique_ptr<ArchiveReader> reader;

    explicit ReaderRun(const std::vector<uint8_t>& bytes) {
        const std::string name = (dir / "t.qbz").string();
        writer::writeFile(name, bytes);
        options.archiveName = name;
        reader = std::make_unique<ArchiveReader>(options, console);
    }
    explicit ReaderRun(const ArchiveLayout& layout) : ReaderRun(withEnd(layout)) {}
    // Adds an empty solid stream after the directory, with the block size code the header
    // announces, so that the file is a whole archive.
    static std::vector<uint8_t> withEnd(const ArchiveLayout& layout) {
        auto bytes = writer::writeHeaderAndDirectory(layout);
        writer::appendEmptySolidStream(bytes, layout.blockSizeCode);
        return bytes;
    }
    int list() { return reader->list(); }
    std::vector<std::string> selectedNames() const {
        std::vector<std::string> out;
        // The loop is bounded by entryCount and not by a vector's size, because entrySizes holds
        // one element more than there are entries.
        for (uint32_t i = 0; i < reader->entryCount; ++i)
            if (reader->selected(i)) out.push_back(reader->entryNames[i]);
        return out;
    }
};

TEST(Directory, SignatureBytes) {
    ArchiveLayout layout;
    // The two bytes after QBZ hold the version shifted left by three: 969 << 3 is 0x1E48. The top
    // bit marks a multi-volume archive, giving 0x9E, and the low three bits hold the cipher
    // number, so 7 turns 0x48 into 0x4F.
    EXPECT_EQ(writer::writeSignature(layout), (std::vector<uint8_t>{'Q', 'B', 'Z', 0x1E, 0x48}));
    layout.multiVolume = true;
    EXPECT_EQ(writer::writeSignature(layout), (std::vector<uint8_t>{'Q', 'B', 'Z', 0x9E, 0x48}));
    layout.multiVolume = false;
    layout.cipherNumber = 7;
    EXPECT_EQ(writer::writeSignature(layout), (std::vector<uint8_t>{'Q', 'B', 'Z', 0x1E, 0x4F}));
}

TEST(Directory, ReadsEveryFieldOfBothAlphabets) {
    for (uint32_t alphabet : {0u, 1u}) {
        ArchiveLayout layout = sampleLayout(alphabet);
        layout.dataCheckMethod = 5;
        layout.blockCheckMethod = 3;
        layout.blockSizeCode = 17;
        layout.modelLevel = 2;
        ReaderRun run(layout);
        // Portable names would replace characters, and this test compares the names exactly as
        // stored.
        run.options.portableNames = false;
        ASSERT_EQ(run.list(), 0) << alphabet;
        const ArchiveReader& r = *run.reader;
        ASSERT_EQ(r.entryCount, 4u);
        EXPECT_EQ(r.entryNames, (std::vector<std::string>{"docs/a.txt", "docs/B.TXT", "src/main.c", "README"}));
        // The size list ends with an extra zero after the four real sizes.
        EXPECT_EQ(r.entrySizes, (std::vector<uint64_t>{3, 0, 0x123456789ull, 70000, 0}));
        EXPECT_EQ(r.entryTimes, (std::vector<uint32_t>{storedTime, storedTime + 2, 0x12345678, storedTime}));
        // The reader returns each attribute with 0x80 set: the stored 0, 1, 5 and 2 come back as
        // 0x80, 0x81, 0x85 and 0x82.
        EXPECT_EQ(r.entryAttributes, (std::vector<uint8_t>{0x80, 0x81, 0x85, 0x82}));
        EXPECT_EQ(r.totalSize, 3 + 0x123456789ull + 70000);
        EXPECT_EQ(run.reader->properties().dataCheckMethod, 5);
        EXPECT_EQ(run.reader->properties().blockCheckMethod, 3);
        EXPECT_EQ(run.reader->properties().nameAlphabet, alphabet);
        EXPECT_EQ(run.reader->properties().blockSizeCode, 17);
        EXPECT_EQ(run.reader->properties().modelLevel, 2u);
        EXPECT_EQ(run.reader->properties().formatVersion, 969u);
        EXPECT_EQ(run.console.ids, (std::vector<MessageId>{34}));
        EXPECT_TRUE(r.decodeToEnd);
    }
}

TEST(Directory, EveryCheckMethodGuardsTheDirectory) {
    // Method 0 is left out because it stores no checksum and leads to a question instead; see
    // MissingChecksumAsksFirst.
    for (uint32_t method = 1; method <= 7; ++method) {
        ArchiveLayout layout = sampleLayout();
        layout.dataCheckMethod = method;
        EXPECT_EQ(ReaderRun(layout).list(), 0) << method;
        // With the digest replaced, the entries themselves are still well formed, so only the
        // comparison of digests can produce the -4.
        layout.digestOverride = std::vector<uint8_t>(32, 0xA5);
        ReaderRun bad(layout);
        EXPECT_EQ(bad.list(), -4) << method;
        EXPECT_EQ(bad.console.ids.back(), 7u);
        EXPECT_EQ(bad.reader->entryCount, 0u);
    }
}

TEST(Directory, Selection) {
    struct Case {
        std::vector<std::string> include, exclude;
        bool keepPaths;
        uint8_t nameCase;
        std::vector<std::string> names;
    };
    // Patterns ignore case, accept a backslash for the stored slash, and an empty include list
    // selects everything. Matching uses the name as it will be shown: without paths docs\*.txt
    // finds nothing, while a.txt and readme do. Name case 1 lowers the names and 2 raises them.
    const Case cases[] = {
        {{"*"}, {}, true, 0, {"docs/a.txt", "docs/B.TXT", "src/main.c", "README"}},
        {{}, {}, true, 0, {"docs/a.txt", "docs/B.TXT", "src/main.c", "README"}},
        {{"*.TXT"}, {}, true, 0, {"docs/a.txt", "docs/B.TXT"}},
        {{"*.txt"}, {"*b*"}, true, 0, {"docs/a.txt"}},
        {{"docs\\*.txt"}, {}, true, 0, {"docs/a.txt", "docs/B.TXT"}},
        {{"docs\\*.txt"}, {}, false, 0, {}},
        {{"a.txt", "readme"}, {}, false, 0, {"a.txt", "README"}},
        {{"*"}, {}, true, 1, {"docs/a.txt", "docs/b.txt", "src/main.c", "readme"}},
        {{"*"}, {}, false, 2, {"A.TXT", "B.TXT", "MAIN.C", "README"}},
    };
    for (const Case& c : cases) {
        ReaderRun run(sampleLayout());
        run.options.includePatterns = c.include;
        run.options.excludePatterns = c.exclude;
        run.options.keepPaths = c.keepPaths;
        run.options.nameCase = c.nameCase;
        ASSERT_EQ(run.list(), 0);
        EXPECT_EQ(run.selectedNames(), c.names) << (c.include.empty() ? "" : c.include[0]);
        // Entries that are not selected keep their place, so indexes still match the order of the
        // directory.
        EXPECT_EQ(run.reader->entryCount, 4u);
    }
    ReaderRun bad(sampleLayout());
    // Only 0, 1 and 2 are used as name cases above; 3 makes list() fail with -5 and message 8.
    bad.options.nameCase = 3;
    EXPECT_EQ(bad.list(), -5);
    EXPECT_EQ(bad.console.ids.back(), 8u);
}

TEST(Directory, DecodeToEndFollowsTheLastSelectedEntry) {
    struct Case { std::vector<std::string> include; uint32_t flags; bool toEnd; };
    // README is the last entry, so selecting it means decoding to the end. The last match of *.txt
    // is the second of four entries, so decoding may stop early unless keepDecodeToEnd is given.
    const Case cases[] = {
        {{"readme"}, ArchiveReader::noOutputPaths, true},
        {{"*.txt"}, ArchiveReader::noOutputPaths, false},
        {{"*.txt"}, ArchiveReader::noOutputPaths | ArchiveReader::keepDecodeToEnd, true},
        {{"*"}, ArchiveReader::noOutputPaths | ArchiveReader::selectNothing, false},
    };
    for (const Case& c : cases) {
        ReaderRun run(sampleLayout());
        run.options.includePatterns = c.include;
        // readDirectory() continues from where openArchive() left the archive, so the two calls
        // must come in this order.
        ASSERT_EQ(run.reader->openArchive(), 0);
        ASSERT_EQ(run.reader->readDirectory(c.flags), 0);
        EXPECT_EQ(run.reader->decodeToEnd, c.toEnd) << c.include[0] << " " << c.flags;
    }
}

TEST(Directory, PortableNamesOnlyForExtendedArchives) {
    for (uint32_t alphabet : {0u, 1u}) {
        ArchiveLayout layout;
        layout.alphabet = alphabet;
        layout.entries = {{alphabet ? "caf\xE9 #1.txt" : "cafe #1.txt", 0, storedTime, 1}};
        ReaderRun run(layout);
        run.options.portableNames = true;  // -fc
        ASSERT_EQ(run.list(), 0);
        // The # becomes an underscore under both alphabets and the space stays. The byte 0xE9
        // occurs only in the extended name and is replaced as well.
        EXPECT_EQ(run.reader->entryNames[0], alphabet ? "caf_ _1.txt" : "cafe _1.txt");
        EXPECT_EQ(run.reader->properties().nameAlphabet, alphabet);
    }
}

TEST(Directory, LongNamesAndLargeSizes) {
    ArchiveLayout layout;
    // 0xFFFFFFFF + 2 is 0x100000001, which needs more than 32 bits. The short name and small size
    // that follow would show anything left over from the longer entry before them.
    layout.entries = {{std::string(512, 'x'), 0, storedTime, 0xFFFFFFFFull + 2},
                    {"y", 0, storedTime, 7},
                    {std::string(511, 'z'), 0, storedTime, 0x100000000ull}};
    ReaderRun run(layout);
    ASSERT_EQ(run.list(), 0);
    EXPECT_EQ(run.reader->entryNames[0], std::string(512, 'x'));
    EXPECT_EQ(run.reader->entryNames[1], "y");
    EXPECT_EQ(run.reader->entryNames[2], std::string(511, 'z'));
    EXPECT_EQ(run.reader->entrySizes[0], 0x100000001ull);
    EXPECT_EQ(run.reader->entrySizes[1], 7u);
}

TEST(Directory, MissingChecksumAsksFirst) {
    ArchiveLayout layout = sampleLayout();
    layout.dataCheckMethod = 0;
    // No answer is queued here, and the run ends as a refusal with -6.
    ReaderRun no(layout);
    no.options.assumeYes = true;  // asked all the same
    EXPECT_EQ(no.list(), -6);
    EXPECT_EQ(no.console.ids, (std::vector<MessageId>{34, 41}));
    EXPECT_EQ(no.console.questions, (std::vector<std::string>{"yn"}));
    ReaderRun yes(layout);
    yes.console.answers = {'y'};
    EXPECT_EQ(yes.list(), 0);
    EXPECT_EQ(yes.reader->entryCount, 4u);
}

TEST(Directory, OneEntryFromCountZero) {
    ArchiveLayout layout;
    layout.entries = {{"only", 0, 0, 0}};
    ReaderRun run(layout);
    ASSERT_EQ(run.list(), 0);
    EXPECT_EQ(run.reader->entryCount, 1u);
    // Even one entry gives two sizes: its own and the closing zero.
    EXPECT_EQ(run.reader->entrySizes, (std::vector<uint64_t>{0, 0}));
}

TEST(Directory, UnsafeNamesAreKeptForListingButNeverSelectedForOutput) {
    ArchiveLayout layout;
    // Three of these names start with a slash or have .. as a whole path component. In ok/b..c the
    // dots are only part of a file name, so it stays selectable.
    layout.entries = {{"../a.txt", 0, storedTime, 1}, {"/abs", 0, storedTime, 1}, {"ok/b..c", 0, storedTime, 1},
                    {"x/../y", 0, storedTime, 1}};
    ReaderRun listed(layout);
    ASSERT_EQ(listed.list(), 0);
    EXPECT_EQ(listed.selectedNames(), (std::vector<std::string>{"../a.txt", "/abs", "ok/b..c", "x/../y"}));

    ReaderRun out(layout);
    out.options.outputDir = (out.dir / "out").string();
    out.options.assumeYes = true;
    ASSERT_EQ(out.reader->openArchive(), 0);
    // Flags of 0 leave output paths on: names get the output prefix, and the directories of
    // selected entries are created during this call, before any data is decoded.
    ASSERT_EQ(out.reader->readDirectory(0), 0);
    const std::string prefix = out.dir.path().string() + "/out/";
    EXPECT_EQ(out.reader->outputPrefix, prefix);
    EXPECT_EQ(out.selectedNames(), (std::vector<std::string>{prefix + "ok/b..c"}));
    // Index 2 is the entry's place in the directory, not among the selected ones, and
    // relativeName() takes the prefix off again.
    EXPECT_EQ(out.reader->relativeName(2), "ok/b..c");
    EXPECT_TRUE(std::filesystem::is_directory(out.dir / "out/ok"));
    EXPECT_FALSE(std::filesystem::exists(out.dir / "out/x"));
}

TEST(Directory, SignatureFailures) {
    struct Case { std::vector<uint8_t> head; int result; MessageId message; };
    // The version decides between the last two: 0x0001 >> 3 is 0, answered with message 18, and
    // 0x1E40 >> 3 is 968, answered with message 19.
    const Case cases[] = {
        {{'Q', 'B', 'X', 0x1E, 0x48}, -2, 17},
        {{'Q', 'B'}, -2, 17},
        {{'Q', 'B', 'Z', 0x00, 0x01}, -2, 18},
        {{'Q', 'B', 'Z', 0x1E, 0x40}, -2, 19},  // 968
    };
    for (const Case& c : cases) {
        auto bytes = c.head;
        // A full five-byte head gets the rest of a valid directory behind it, so the head alone
        // can be the reason for the failure.
        if (bytes.size() == 5) {
            auto rest = writer::writeHeaderAndDirectory(sampleLayout());
            bytes.insert(bytes.end(), rest.begin() + 5, rest.end());
        }
        ReaderRun run(bytes);
        EXPECT_EQ(run.list(), c.result);
        EXPECT_EQ(run.console.ids, (std::vector<MessageId>{34, c.message}));
    }
    ReaderRun version(std::vector<uint8_t>{'Q', 'B', 'Z', 0x1E, 0x40});
    version.list();
    // Message 19 carries the version as text, so the user can be told which format the archive
    // has.
    EXPECT_EQ(version.console.firstTexts.back(), "0.968");
}

TEST(Directory, MissingArchive) {
    ReaderRun run(sampleLayout());
    run.options.archiveName = (run.dir / "none.qbz").string();
    EXPECT_EQ(run.list(), -1);
    // Message 34, which starts the other runs, is absent because the archive could not be opened.
    EXPECT_EQ(run.console.ids, (std::vector<MessageId>{2}));
    run.options.archiveName = run.dir.path().string();
    EXPECT_EQ(run.list(), -1);
}

// Every single-byte change of the directory either is rejected as damaged or
// leaves the entries exactly as they were (the digest covers them); every
// cut of it is rejected. Nothing may crash or allocate without bound.
TEST(Directory, DamagedDirectories) {
    ArchiveLayout layout = sampleLayout(1);
    layout.dataCheckMethod = 2;
    const auto good = ReaderRun::withEnd(layout);
    const size_t directoryEnd = writer::writeHeaderAndDirectory(layout).size();
    ReaderRun reference(good);
    ASSERT_EQ(reference.list(), 0);

    size_t rejected = 0;
    // The five signature bytes are skipped, since changes there lead to the other results covered
    // by SignatureFailures.
    for (size_t i = 5; i < directoryEnd; ++i) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            auto bytes = good;
            bytes[i] ^= mask;
            ReaderRun run(bytes);
            const int r = run.list();
            // A changed byte may still decode to the same directory, so success is accepted, but
            // only with entries equal to the reference.
            if (r == 0) {
                EXPECT_EQ(run.reader->entryNames, reference.reader->entryNames) << i;
                EXPECT_EQ(run.reader->entrySizes, reference.reader->entrySizes) << i;
                EXPECT_EQ(run.reader->entryTimes, reference.reader->entryTimes) << i;
                EXPECT_EQ(run.reader->entryAttributes, reference.reader->entryAttributes) << i;
            } else if (r == -6) {
                EXPECT_EQ(run.console.ids.back(), 41u) << i;  // the check method became 0
            } else {
                ++rejected;
                EXPECT_EQ(r, -4) << i;
                EXPECT_EQ(run.console.ids.back(), 7u) << i;
                EXPECT_EQ(run.reader->entryCount, 0u);
            }
        }
    }
    // Keeps the loop from passing with few real rejections. Each byte gets three masks, so 100
    // directory bytes make 300 runs, of which more than 200 must be rejected.
    EXPECT_GT(rejected, (directoryEnd - 5) * 2);

    for (size_t length = 0; length < directoryEnd; ++length) {
        ReaderRun run(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        const int r = run.list();
        // Fewer than five bytes is no complete signature, which is reported as a wrong file type
        // and not as a damaged directory.
        if (length < 5) {
            EXPECT_EQ(r, -2);
            EXPECT_EQ(run.console.ids.back(), 17u);
        } else if (r == -6) {
            EXPECT_EQ(run.console.ids.back(), 41u) << length;  // past the end the check method read as 0
        } else {
            EXPECT_EQ(r, -4) << length;
            EXPECT_EQ(run.console.ids.back(), 7u) << length;
        }
    }
}

TEST(Directory, HugeEntryCountIsDamageNotAnAllocation) {
    ArchiveLayout layout;
    layout.entries = {{"a", 0, 0, 0}};
    auto bytes = writer::writeSignature(layout);
    // Encoded by hand so that the count can claim 0xFFFF0000 entries while none follow. A reader
    // that reserved room from the count alone would ask for gigabytes here.
    writer::RangeEncoder enc(bytes);
    writer::encodeUniform(enc, 8, 2);
    writer::encodeUniform(enc, 8, 2);
    writer::encodeFlag(enc, 0);
    writer::encodeBoundedValue(enc, 0xFFFF0000u, 0xFFFFFFF0u);
    // The range encoder holds back its last bytes until it is flushed, and without them the count
    // would not be complete in the file.
    enc.flushEncoding();
    ReaderRun run(bytes);
    EXPECT_EQ(run.list(), -4);
    EXPECT_EQ(run.console.ids.back(), 7u);
}

// Sizes whose sum passes 2^64 could make a short stream look complete.
TEST(Directory, SizesBeyondSixtyFourBitsInTotalAreDamage) {
    ArchiveLayout layout;
    // The sum wraps: 2^64 - 1 plus 2 leaves 1.
    layout.entries = {{"a", 0, storedTime, ~0ull}, {"b", 0, storedTime, 2}};
    ReaderRun run(layout);
    EXPECT_EQ(run.list(), -4);
    EXPECT_EQ(run.console.ids.back(), 7u);
    EXPECT_EQ(run.reader->entryCount, 0u);

    // Two less in the first size makes the total exactly 2^64 - 1, the largest that is still
    // accepted.
    layout.entries = {{"a", 0, storedTime, ~0ull - 2}, {"b", 0, storedTime, 2}};
    ReaderRun fits(layout);
    EXPECT_EQ(fits.list(), 0);
    EXPECT_EQ(fits.reader->totalSize, ~0ull);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro and Clang through __has_feature, which needs its own
// nested #if because a preprocessor without it cannot parse the call.
#define UNQBZ_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNQBZ_NO_ADDRESS_LIMIT 1
#endif
#endif

TEST(Directory, NamesThatDoNotFitInMemoryAreAnAllocationFailure) {
#ifdef UNQBZ_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#else
    // 80000 names of 512 characters need some 40 MiB; the reader gets 16.
    ArchiveLayout layout;
    layout.entries.assign(80000, EntryLayout{std::string(512, 'a'), 0, storedTime, 0});
    ReaderRun run(layout);
    // The archive is opened before the fork, so the limit in the child falls on reading the
    // directory alone.
    ASSERT_EQ(run.reader->openArchive(), 0);
    // An address space limit cannot be tried in the test process without starving the tests that
    // follow, so a child takes it and reports through its exit code: 0 as expected, 1 wrong
    // result, 2 exception, 3 limit not set.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first number in statm is the current address space in pages. The limit is that size
        // plus 16 MiB, so it does not depend on how much the test program already uses.
        rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16u << 20);
        struct rlimit r{limit, limit};
        // _exit() skips destructors and exit handlers, which in the child would remove the
        // parent's temporary directory and flush its copied output buffers.
        if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(3);
        try {
            int result = run.reader->readDirectory(ArchiveReader::noOutputPaths);
            ::_exit(result == -1 && run.reader->entryCount == 0 ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 2: the failure escaped as an exception
#endif
}

// Some 2 bytes of archive per entry decode into more than 1.5 KiB of name:
// past the reader's budget such a directory is memory that cannot be had,
// and within it (the machine's by default) it reads in whole.
TEST(Directory, EntriesPastTheMemoryBudgetAreAnAllocationFailure) {
    ReaderRun run(test::directoryBombArchive(20000));
    // 20000 names of more than 1.5 KiB come to about 30 MB, well past this budget of 4 MiB.
    run.options.directoryMemory = 4u << 20;
    EXPECT_EQ(run.list(), -3);
    EXPECT_EQ(run.console.ids.back(), 4u);
    EXPECT_EQ(run.reader->entryCount, 0u);

    // Zero selects the default budget. The same reader is used again, so the failed run must not
    // leave anything that spoils the next one.
    run.options.directoryMemory = 0;
    ASSERT_EQ(run.list(), 0);
    ASSERT_EQ(run.reader->entryCount, 20000u);
    // Each symbol of these names decodes into three bytes, so memory has to be counted in decoded
    // bytes and not in symbols.
    EXPECT_EQ(run.reader->entryNames[19999].size(), 3u * maxNameSymbols);
}

TEST(Directory, Figures) {
    // A block size code adds 0x80000 bytes per step to a base of 0xFFFFF, so code 4 gives
    // 0x2FFFFF, the block size used in the next line.
    EXPECT_EQ(ArchiveReader::blockBytesFor(4), 4u * 0x80000 + 0xFFFFF);
    EXPECT_EQ(ArchiveReader::memoryNeededFor(1, 4, 0), 0x200000u + 2 * 3 * 0x2FFFFFu + 0x10000u);
    EXPECT_EQ(ArchiveReader::memoryNeededFor(0, 0, 0x100000), 2 * (3 * 0xFFFFFull + 0x100000) + 0x10000);
    // Equal block codes cancel out, leaving what the first argument adds: 0x2000000 for 2 and
    // 0x800000 for 3. The amounts do not rise with the number, so they cannot be worked out from
    // it by a shift.
    EXPECT_EQ(ArchiveReader::memoryNeededFor(2, 62, 0) - ArchiveReader::memoryNeededFor(0, 62, 0), 0x2000000u);
    EXPECT_EQ(ArchiveReader::memoryNeededFor(3, 0, 0) - ArchiveReader::memoryNeededFor(0, 0, 0), 0x800000u);
}

}  // namespace
}  // namespace unqbz
