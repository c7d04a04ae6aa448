/*
 * Checks the way from a directory table to files on disk, using real temporary folders and a
 * console with scripted answers. Time conversion, name checks and the output prefix come first.
 * Then createDirectories makes the folders and clears the selected bit, 0x80, of entries it
 * refuses, which is how later steps know to skip them. Finally OutputWriter cuts one continuous
 * stream into the selected files, asks before it replaces anything, and keeps unfinished data in
 * temporary files.
 */
#include "archive/output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "archive/format.h"
#include "platform/file_output.h"
#include "support/files.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;



// Counts direct children, hidden ones included, so a temporary file left behind shows up in the
// number.
size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// stat follows links, so for a link this is the time of its target.
int64_t mtimeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtime;
}

// 28 February 2009 15:31:18 as an MS-DOS date/time.
constexpr uint32_t storedTime = 0x3A5C7BE9;
// The same date and time read as UTC, so the expected values do not depend on the time zone of the
// machine.
constexpr int64_t storedSeconds = 1235835078;

// Packs the fields without checking them, which lets tests build impossible dates such as month 13
// or hour 24. The seconds stay 0. For example, 1 January 2008 0:30 gives 28 << 25 | 1 << 21 | 1 <<
// 16 | 30 << 5 = 0x382103C0.
uint32_t dos(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi) {
    return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5;
}

TEST(ShiftHours, MovesAcrossDaysMonthsAndYears) {
    struct Case { uint32_t from; uint32_t hours; bool forward; uint32_t to; };
    // The rows cross a day, a month, a leap day and a year in both directions. Going back from 1
    // January 1980 stays in 1980, as the year field has no lower value. A month that does not
    // exist, or a year past 2107, gives 0.
    const Case cases[] = {
        {dos(2008, 1, 1, 0, 30), 2, false, dos(2007, 12, 31, 22, 30)},
        {dos(2008, 2, 28, 23, 0), 3, true, dos(2008, 2, 29, 2, 0)},
        {dos(2007, 2, 28, 23, 0), 3, true, dos(2007, 3, 1, 2, 0)},
        {dos(2008, 3, 31, 23, 0), 2, true, dos(2008, 4, 1, 1, 0)},
        {dos(2008, 12, 31, 23, 0), 1, true, dos(2009, 1, 1, 0, 0)},
        {dos(2008, 3, 1, 1, 0), 2, false, dos(2008, 2, 29, 23, 0)},
        {dos(1980, 1, 1, 0, 0), 1, false, dos(1980, 12, 31, 23, 0)},
        {dos(2008, 5, 5, 10, 7), 5, false, dos(2008, 5, 5, 5, 7)},
        {dos(2008, 13, 5, 23, 0), 2, true, 0},
        {dos(2107, 12, 31, 23, 0), 1, true, 0},  // 2108 does not fit the year field
    };
    for (const Case& c : cases) EXPECT_EQ(shiftHours(c.from, c.hours, c.forward), c.to) << std::hex << c.from;
    // The first field of the offset is the direction: 1 goes back, 2 goes forward, 0 changes
    // nothing. Two hours back from 0:30 on New Year's Day is 22:30 on 31 December.
    EXPECT_EQ(localToUtc(dos(2008, 1, 1, 0, 30), TimeZoneOffset{1, 2}), dos(2007, 12, 31, 22, 30));
    EXPECT_EQ(localToUtc(dos(2008, 1, 1, 0, 30), TimeZoneOffset{2, 2}), dos(2008, 1, 1, 2, 30));
    EXPECT_EQ(localToUtc(storedTime | 1, TimeZoneOffset{0, 0}), storedTime | 1);
}

TEST(DosTime, ConvertsToSecondsAndRejectsImpossibleFields) {
    // The result is optional: a value for a possible date, nothing for an impossible one. The
    // fields are taken as UTC.
    EXPECT_EQ(dosTimeToSeconds(storedTime), storedSeconds);
    EXPECT_EQ(dosTimeToSeconds(dos(1980, 1, 1, 0, 0)), 315532800);
    EXPECT_FALSE(dosTimeToSeconds(0));                         // month 0
    EXPECT_FALSE(dosTimeToSeconds(dos(2009, 2, 29, 0, 0)));    // no such day
    EXPECT_FALSE(dosTimeToSeconds(dos(2009, 1, 1, 24, 0)));
    EXPECT_FALSE(dosTimeToSeconds(dos(2009, 1, 1, 0, 60)));
    // The seconds field counts in steps of two, so 29, meaning 58 seconds, is its highest valid
    // value.
    EXPECT_FALSE(dosTimeToSeconds(dos(2009, 1, 1, 0, 0) | 30));  // 60 seconds
}

TEST(DosTime, AnImpossibleStoredTimeLeavesTheFileTimeEvenWhenShifted) {
    test::TempDir tmp;
    const fs::path file = tmp / "f";
    struct Case { uint32_t stored; TimeZoneOffset zone; };
    // The stored time has to be checked before the shift, which would turn the first three into
    // dates that look valid. The fourth is a real date, but one hour later it falls in 2108, which
    // cannot be stored.
    for (Case c : {Case{dos(2009, 4, 31, 23, 0), {2, 5}},   // would become 1 May
                   Case{dos(2009, 13, 1, 0, 0), {1, 2}},    // would become 31 December
                   Case{dos(2009, 2, 29, 1, 0), {1, 2}},    // would become 28 February
                   Case{dos(2107, 12, 31, 23, 0), {2, 1}}}) {
        test::writeAll(file, "x");
        // A known time, far from any of the stored ones, so that an untouched file can be
        // recognised. The array holds the access time, then the modification time.
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        setFileTimeAndAttributes(file.string(), c.stored, 0, c.zone);
        EXPECT_EQ(mtimeOf(file), 1000000000) << std::hex << c.stored;
    }
    // The counterpart: a possible time is set, here moved five hours forward, or 18000 seconds.
    setFileTimeAndAttributes(file.string(), storedTime, 0, TimeZoneOffset{2, 5});
    EXPECT_EQ(mtimeOf(file), storedSeconds + 5 * 3600);
}

TEST(EntryNames, NamesThatLeaveTheOutputFolderAreUnsafe) {
    // The rule looks at whole path parts. A part that is exactly ".." is refused even where the
    // path would stay inside, as in "a/..", while "..a" and "..." are ordinary names. A leading
    // slash of either kind is refused too.
    for (const char* bad : {"/a.txt", "\\a.txt", "../a.txt", "a/../../b", "a/..", "..", "a\\..\\b"})
        EXPECT_TRUE(isUnsafeEntryName(bad)) << bad;
    for (const char* good : {"a.txt", "a/b/c", "..a", "a..", "a/.../b", "./a", "a/./b", ""})
        EXPECT_FALSE(isUnsafeEntryName(good)) << good;
}

TEST(Prefix, FixedFormsAndFolderCreation) {
    test::TempDir tmp;
    test::RecordingConsole console{true};  // every question scripted
    ReaderOptions options;
    std::string prefix;
    struct Fixed { const char* dir; const char* prefix; };
    // A separator is added unless the text already ends in one or in a colon. None of these forms
    // leads to a question.
    for (Fixed f : {Fixed{".", "./"}, {"..", "../"}, {"d:", "d:"}, {"./", "./"}, {"c:/", "c:/"}}) {
        options.outputDir = f.dir;
        EXPECT_EQ(preparePrefix(options, console, prefix), 0);
        EXPECT_EQ(prefix, f.prefix);
    }
    EXPECT_TRUE(console.ids.empty());

    // A missing folder: question 24, "no" declines, "yes" creates every level.
    std::string missing = (tmp / "new" / "deeper").string();
    // The slash at the end must not be doubled in the prefix, and the question shows the folder
    // without it.
    options.outputDir = missing + "/";
    console.answers = {'n'};
    // Declining returns -3 and leaves even the upper of the two missing levels uncreated.
    EXPECT_EQ(preparePrefix(options, console, prefix), -3);
    EXPECT_FALSE(fs::exists(tmp / "new"));
    console.answers = {'y'};
    EXPECT_EQ(preparePrefix(options, console, prefix), 0);
    EXPECT_EQ(prefix, missing + "/");
    EXPECT_TRUE(fs::is_directory(missing));
    // The console keeps its record across calls, so this is one question for the refusal and one
    // for the consent.
    EXPECT_EQ(console.ids, (std::vector<MessageId>{24, 24}));
    EXPECT_EQ(console.firstTexts[0], missing);

    // With assumeYes no question; a file in the way cannot become a folder.
    options.assumeYes = true;
    // A regular file stands where a folder is needed, so creation fails with -2, a different
    // result from the user's refusal.
    test::writeAll(tmp / "file", "x");
    options.outputDir = (tmp / "file" / "sub").string();
    EXPECT_EQ(preparePrefix(options, console, prefix), -2);
    // Still the two questions from before: assumeYes added none.
    EXPECT_EQ(console.ids.size(), 2u);
}

// The notices a console printed, one per line, without the line feeds.
std::vector<std::string> noticeLines(const std::string& printed) {
    std::vector<std::string> lines;
    std::istringstream in(printed);
    // Empty lines are skipped, so line feeds around a notice do not disturb the comparison.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Uses the program's own notice text and formatter, so the tests check which notice appears and
// for which entry, not its wording.
std::string noticeFor(Notice id, const std::string& name) { return format(Console::noticeText(id), {name}); }

TEST(Folders, CreatedForSelectedSafeEntriesOnly) {
    test::TempDir tmp;
    test::RecordingConsole console{true};
    std::string prefix = tmp.path().string() + "/";
    // The names already carry the prefix; its length tells createDirectories where the entry's own
    // name starts. The second is therefore judged as "../evil/x" and the fourth as "/abs/z".
    std::vector<std::string> names = {prefix + "a/b/c.txt", prefix + "../evil/x", prefix + "skip/y", prefix + "/abs/z",
                                      prefix + "top.txt"};
    std::vector<uint8_t> attributes = {0x80, 0x80, 0x00, 0x80, 0x80};
    const FolderResult result = createDirectories(names, attributes, prefix.size(), console);
    EXPECT_FALSE(result.failed);
    // The unselected entry is passed over and does not count as refused.
    EXPECT_EQ(result.refused, 2u);
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b"));
    EXPECT_FALSE(fs::exists(tmp / "skip"));
    EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "evil"));
    // The bit is cleared in the caller's vector, for the two refused entries and no others.
    EXPECT_EQ(attributes, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(noticeLines(console.printed), (std::vector<std::string>{noticeFor(Notice::nameLeavesOutputFolder, names[1]),
                                                                      noticeFor(Notice::nameLeavesOutputFolder, names[3])}));

    // An entry whose folder cannot be made, because a file has its name, sets the failed flag.
    test::writeAll(tmp / "blocker", "x");
    names = {prefix + "blocker/f"};
    attributes = {0x80};
    EXPECT_TRUE(createDirectories(names, attributes, prefix.size(), console).failed);
}

TEST(Folders, ALinkedFolderInsideTheOutputFolderIsNotFollowed) {
    test::TempDir tmp;
    test::RecordingConsole console{true};
    // Two links lead out of the output folder, one directly inside it and one a level deeper, so
    // checking just the first part of a name would not be enough.
    fs::create_directories(tmp / "out" / "real");
    fs::create_directory(tmp / "outside");
    fs::create_directory_symlink(tmp / "outside", tmp / "out" / "link");
    fs::create_directory_symlink(tmp / "outside", tmp / "out" / "real" / "deep");
    fs::create_directory_symlink(tmp / "out", tmp / "via");  // a linked prefix is the user's choice
    const std::string prefix = (tmp / "via").string() + "/";
    // The first three need a link as a folder. The last has the link as its final part, the place
    // of the file itself, and stays selected.
    std::vector<std::string> names = {prefix + "link/x", prefix + "link/new/y", prefix + "real/deep/z",
                                      prefix + "real/ok", prefix + "real/deep"};
    std::vector<uint8_t> attributes = {0x80, 0x80, 0x80, 0x80, 0x80};
    const FolderResult result = createDirectories(names, attributes, prefix.size(), console);
    EXPECT_EQ(result.refused, 3u);
    // The link itself in place of a file is replaced when the file is written, not followed.
    EXPECT_EQ(attributes, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80, 0x80}));
    // Shows that "link/new/y" was refused before its folder "new" could be created through the
    // link.
    EXPECT_EQ(entriesIn(tmp / "outside"), 0u);
    EXPECT_EQ(noticeLines(console.printed),
              (std::vector<std::string>{noticeFor(Notice::nameThroughLinkedFolder, names[0]),
                                        noticeFor(Notice::nameThroughLinkedFolder, names[1]),
                                        noticeFor(Notice::nameThroughLinkedFolder, names[2])}));
}

TEST(Folders, LaterEntriesThatClashWithEarlierOnesAreRefused) {
    // Same names (as case or portable mapping make them), and a name that
    // one entry needs as a file and another as a folder: the earlier wins.
    test::TempDir tmp;
    test::RecordingConsole console{true};
    const std::string p = tmp.path().string() + "/";
    // Entry 2 repeats entry 0. Entry 3 wants a file where entry 1 needs the folder docs, and entry
    // 4 wants a folder where entry 1 has its file. Entry 8 needs other as a folder after entry 6
    // took it as a file, and entry 9 repeats entry 5. "Docs" differs in case and is a separate
    // name.
    std::vector<std::string> names = {p + "readme.txt", p + "docs/a.txt", p + "readme.txt", p + "docs",
                                      p + "docs/a.txt/b", p + "docs/sub/c", p + "other", p + "skipped",
                                      p + "other/d", p + "docs/sub/c", p + "Docs/e"};
    std::vector<uint8_t> attributes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x80, 0x80, 0x80};
    const FolderResult result = createDirectories(names, attributes, p.size(), console);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(attributes, (std::vector<uint8_t>{0x80, 0x80, 0x00, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(result.refused, 5u);
    std::vector<std::string> expected;
    for (size_t e : {2, 3, 4, 8, 9}) expected.push_back(noticeFor(Notice::nameTaken, names[e]));
    EXPECT_EQ(noticeLines(console.printed), expected);
    EXPECT_TRUE(fs::is_directory(tmp / "docs" / "sub"));
    EXPECT_TRUE(fs::is_directory(tmp / "Docs"));
    // A name that is taken is just reserved: createDirectories makes folders, and the files appear
    // when they are written.
    EXPECT_FALSE(fs::exists(tmp / "other"));
    EXPECT_FALSE(fs::exists(tmp / "docs" / "a.txt"));

    // An unselected entry takes no name.
    names = {p + "x", p + "x/y"};
    attributes = {0x00, 0x80};
    EXPECT_EQ(createDirectories(names, attributes, p.size(), console).refused, 0u);
    EXPECT_TRUE(fs::is_directory(tmp / "x"));
}

TEST(Folders, NamesTooLongForTheFileSystemAreRefused) {
    test::TempDir tmp;
    test::RecordingConsole console{true};
    const std::string p = tmp.path().string() + "/";
    // The limits are asked of the file system that holds the temporary folder, so the lengths
    // below fit whatever machine runs the test.
    const platform::NameLimits limits = platform::nameLimits(tmp.path().string());
    const std::string longest(limits.component, 'n');
    const std::string tooLong(limits.component + 1, 'n');
    std::string deep;  // a path past the path limit, of short parts
    while (p.size() + deep.size() <= limits.path) deep += "dddddddddddddddddddddddddddddddddddddddd/";
    // A part of exactly the limit passes, as a file and as a folder; one byte more is refused in
    // either place. The fifth name has short parts but too long a path. The last has as many
    // characters as the limit allows, but its first takes two bytes, which puts it one byte over.
    std::vector<std::string> names = {p + longest, p + tooLong, p + tooLong + "/f", p + "d/" + longest + "/f",
                                      p + deep + "f", p + "\xC3\xA9" + std::string(limits.component - 1, 'e')};
    std::vector<uint8_t> attributes(names.size(), 0x80);
    const FolderResult result = createDirectories(names, attributes, p.size(), console);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(attributes, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x80, 0x00, 0x00}));  // limits count bytes
    std::vector<std::string> expected;
    for (size_t e : {1, 2, 4, 5}) expected.push_back(noticeFor(Notice::nameTooLong, names[e]));
    EXPECT_EQ(noticeLines(console.printed), expected);
    EXPECT_TRUE(fs::is_directory(tmp / "d" / longest));
}

TEST(Folders, EntriesOfOneFolderShareItsChecks) {
    // Many entries in a few deep folders: every folder is made and every
    // clash still found; names alike only in their first characters ("a/b",
    // "a/b1", "a/b1x") are told apart.
    test::TempDir tmp;
    test::RecordingConsole console{true};
    const std::string p = tmp.path().string() + "/";
    std::vector<std::string> names;
    // Three values of i / 1000 and seven of i % 7 give 21 folders at the bottom. Entry 1001 lands
    // in a/b1/c/0, since 1001 is 7 * 143.
    for (int i = 0; i < 3000; ++i)
        names.push_back(p + "a/b" + std::to_string(i / 1000) + "/c/" + std::to_string(i % 7) + "/f" + std::to_string(i));
    // "a/b" is a file next to folders named b0, b1 and b2; a comparison by leading characters
    // alone would report a clash.
    names.push_back(p + "a/b");
    names.push_back(p + "a/b1x/f");
    names.push_back(p + "a/b1/c/0/f1001");  // entry 1001 again
    std::vector<uint8_t> attributes(names.size(), 0x80);
    const FolderResult result = createDirectories(names, attributes, p.size(), console);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.refused, 1u);
    EXPECT_EQ(noticeLines(console.printed), (std::vector<std::string>{noticeFor(Notice::nameTaken, names.back())}));
    EXPECT_EQ(attributes.back(), 0x00);
    // The earlier of the two equal names keeps its selection.
    EXPECT_EQ(attributes[1001], 0x80);
    for (int b = 0; b < 3; ++b)
        for (int d = 0; d < 7; ++d)
            EXPECT_TRUE(fs::is_directory(tmp / "a" / ("b" + std::to_string(b)) / "c" / std::to_string(d)));
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b1x"));
}

// An output stack like the reader's, over a directory table.
struct Extraction {
    // The writer works on this object's own vectors, options and console: tests change options
    // after construction, and a rename shows up in names. The object must therefore stay where it
    // was built. times takes its length from the member names, which is declared earlier and so is
    // already filled.
    explicit Extraction(std::vector<std::string> n, std::vector<uint64_t> s, std::vector<uint8_t> a)
        : names(std::move(n)), sizes(std::move(s)), attributes(std::move(a)), times(names.size(), storedTime) {
        auto file = std::make_unique<FileStream>(StreamMode::write);
        // The buffered stream takes ownership in the next step; this plain pointer keeps the file
        // reachable for the writer.
        outputFile = file.get();
        output = std::make_unique<BufferedStream>(4096, std::move(file), StreamMode::write);
        writer = std::make_unique<OutputWriter>(EntryTable{names, sizes, times, attributes}, options, console,
                                                *output, *outputFile);
    }
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<uint8_t> attributes;
    std::vector<uint32_t> times;
    ReaderOptions options;
    test::RecordingConsole console{true};  // every question scripted
    FileStream* outputFile;
    std::unique_ptr<BufferedStream> output;
    // Declared last and so destroyed first, while the streams and vectors it works with still
    // exist.
    std::unique_ptr<OutputWriter> writer;
};

// The pointer is borrowed, so the string must outlive the call that uses it.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Deliver, CutsTheStreamAtEntryBoundariesAndCompletesEachFile) {
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    // The table mixes plain, empty, unselected and read-only entries; 0x81 is the selected bit
    // with the read-only attribute. The third entry's four bytes are in the stream although
    // nothing is written for them.
    Extraction x({p + "one.bin", p + "two.bin", p + "skipped", p + "three.bin", p + "empty"}, {3, 0, 4, 2, 0},
                 {0x80, 0x80, 0x00, 0x81, 0x80});
    std::string data = "abcSKIPde";
    // The five bytes are "abcSK": three complete one.bin, the empty two.bin is created on the way,
    // and two are dropped for the skipped entry, which stays current.
    EXPECT_EQ(x.writer->deliver(bytes(data), 5), 0);
    EXPECT_EQ(test::readAll(tmp / "one.bin"), "abc");
    EXPECT_TRUE(fs::exists(tmp / "two.bin"));
    EXPECT_EQ(fs::file_size(tmp / "two.bin"), 0u);
    EXPECT_EQ(x.writer->currentEntry(), 2u);
    // "IP" ends the skipped entry and "de" fills three.bin. The empty entry at the end is
    // completed in the same call, without waiting for more data.
    EXPECT_EQ(x.writer->deliver(bytes(data) + 5, 4), 0);
    EXPECT_FALSE(fs::exists(tmp / "skipped"));
    EXPECT_EQ(test::readAll(tmp / "three.bin"), "de");
    EXPECT_TRUE(fs::exists(tmp / "empty"));
    EXPECT_EQ(x.writer->currentEntry(), 5u);
    // Counts what went into files, 3 + 2, without the four skipped bytes.
    EXPECT_EQ(x.writer->bytesWritten(), 5u);
    for (const char* f : {"one.bin", "two.bin", "three.bin", "empty"}) EXPECT_EQ(mtimeOf(tmp / f), storedSeconds) << f;
    EXPECT_EQ(fs::status(tmp / "three.bin").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_NE(fs::status(tmp / "one.bin").permissions() & fs::perms::owner_write, fs::perms::none);
    // The four selected files and nothing else, so no temporary file is left.
    EXPECT_EQ(entriesIn(tmp.path()), 4u);
    // Surplus bytes are dropped.
    EXPECT_EQ(x.writer->deliver(bytes(data), 3), 0);
}

TEST(Deliver, EmptyEntriesOnlyAreCreatedByTheFinalCall) {
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    Extraction x({p + "a", p + "b"}, {0, 0}, {0x80, 0x80});
    // There is no data to trigger the creation, so one call of length zero has to complete the
    // empty entries.
    EXPECT_EQ(x.writer->deliver(nullptr, 0), 0);
    EXPECT_TRUE(fs::exists(tmp / "a"));
    EXPECT_TRUE(fs::exists(tmp / "b"));
}

// Each character of answers replies to one question. The messages list the expected ids in order:
// 26 is the question about an existing file, 42 follows when a file is skipped.
struct OverwriteCase {
    const char* answers;
    std::vector<MessageId> messages;
    const char* first;   // contents afterwards
    const char* second;
    int result;           // of the deliver that reaches the second file
};

class Overwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(Overwrite, AnswersDecideWhatHappensToExistingFiles) {
    const OverwriteCase& c = GetParam();
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    test::writeAll(tmp / "f1", "old1");
    test::writeAll(tmp / "f2", "old2");
    Extraction x({p + "f1", p + "f2"}, {4, 4}, {0x80, 0x80});
    x.console.answers.assign(c.answers, c.answers + std::strlen(c.answers));
    // These names are used up by 'r' answers, in order.
    x.console.names = {p + "f1", p + "renamed"};  // the first proposal exists too: asked again
    std::string data = "new1new2";
    // Delivered one file at a time, so a refusal to go on shows in the result of the second call
    // while the first must still succeed.
    EXPECT_EQ(x.writer->deliver(bytes(data), 4), 0);
    EXPECT_EQ(x.writer->deliver(bytes(data) + 4, 4), c.result);
    // Destroying the writer clears up what a stopped run leaves open, so it has to come before the
    // look at the folder.
    x.writer.reset();
    EXPECT_EQ(x.console.ids, c.messages);
    EXPECT_EQ(test::readAll(tmp / "f1"), c.first);
    EXPECT_EQ(test::readAll(tmp / "f2"), c.second);
    // Temporary files have names that start with ".unqbz"; none may remain, whatever the answers
    // were.
    for (auto& e : fs::directory_iterator(tmp.path())) EXPECT_EQ(e.path().filename().string().rfind(".unqbz", 0), std::string::npos);
}

// 'y' and 'n' decide for one file, 'a' and 'e' for this one and those after it, and 'q' stops with
// result 2. In "rrn" the first 'r' proposes f1, which exists, so 26 comes again; the second leads
// to the free name. The 'n' then answers for f2 and gives 42.
INSTANTIATE_TEST_SUITE_P(
    Answers, Overwrite,
    ::testing::Values(OverwriteCase{"yy", {26, 26}, "new1", "new2", 0},
                      OverwriteCase{"nn", {26, 42, 26, 42}, "old1", "old2", 0},
                      OverwriteCase{"a", {26}, "new1", "new2", 0},
                      OverwriteCase{"yq", {26, 26}, "new1", "old2", 2},
                      OverwriteCase{"e", {26, 42, 42}, "old1", "old2", 0},
                      OverwriteCase{"rrn", {26, 26, 26, 42}, "old1", "old2", 0}));

TEST(Overwrite, RenameWritesTheNewName) {
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    test::writeAll(tmp / "f", "old");
    Extraction x({p + "f"}, {3}, {0x80});
    x.console.answers = {'r'};
    x.console.names = {p + "g"};
    std::string data = "new";
    EXPECT_EQ(x.writer->deliver(bytes(data), 3), 0);
    EXPECT_EQ(test::readAll(tmp / "f"), "old");
    EXPECT_EQ(test::readAll(tmp / "g"), "new");
    // The new name is stored in the entry table, so later steps that read the table see the file
    // that was really written.
    EXPECT_EQ(x.names[0], p + "g");
}

TEST(Overwrite, AnUnfinishedReplacementLeavesTheOldFile) {
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    test::writeAll(tmp / "f", "old contents");
    {
        // The entry needs 100 bytes but gets 60, so it is never completed. Leaving the block
        // destroys the writer, which removes the temporary file.
        Extraction x({p + "f"}, {100}, {0x80});
        x.options.assumeYes = true;
        std::string data(60, 'n');
        EXPECT_EQ(x.writer->deliver(bytes(data), data.size()), 0);
        EXPECT_EQ(entriesIn(tmp.path()), 2u);  // the old file and the temporary one
    }
    EXPECT_EQ(test::readAll(tmp / "f"), "old contents");
    EXPECT_EQ(entriesIn(tmp.path()), 1u);
}

TEST(Overwrite, ASymbolicLinkIsReplacedNotFollowed) {
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    fs::create_directory(tmp / "out");
    test::writeAll(tmp / "target", "outside");
    // One link has a target and the other does not. Writing through the first would change a file
    // outside the folder; writing through the second would create one.
    fs::create_symlink(tmp / "target", tmp / "out" / "f");
    fs::create_symlink(tmp / "nowhere", tmp / "out" / "g");
    Extraction x({p + "out/f", p + "out/g"}, {3, 3}, {0x80, 0x80});
    x.options.assumeYes = true;
    std::string data = "newnew";
    EXPECT_EQ(x.writer->deliver(bytes(data), 6), 0);
    EXPECT_EQ(test::readAll(tmp / "target"), "outside");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_FALSE(fs::is_symlink(tmp / "out" / "f"));
    EXPECT_EQ(test::readAll(tmp / "out" / "f"), "new");
    EXPECT_EQ(test::readAll(tmp / "out" / "g"), "new");
}

TEST(Overwrite, AFolderThatRefusesChangesSkipsTheFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    test::TempDir tmp;
    fs::create_directory(tmp / "ro");
    test::writeAll(tmp / "ro" / "f", "old");
    // Without write permission on the folder no file in it can be created or replaced, though the
    // old one can still be read.
    fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    Extraction x({(tmp / "ro" / "f").string()}, {3}, {0x80});
    x.options.assumeYes = true;
    std::string data = "new";
    // The result is 0 because one file that fails does not stop the run; the failure is reported
    // by 27 and 42 and kept in filesFailed().
    EXPECT_EQ(x.writer->deliver(bytes(data), 3), 0);
    EXPECT_EQ(x.console.ids, (std::vector<MessageId>{27, 42}));
    EXPECT_TRUE(x.writer->filesFailed());
    // Permissions are given back so that the temporary folder can be removed.
    fs::permissions(tmp / "ro", fs::perms::owner_all);
    EXPECT_EQ(test::readAll(tmp / "ro" / "f"), "old");
}

TEST(Deliver, AFileThatCannotBeOpenedIsSkipped) {
    test::TempDir tmp;
    std::string p = tmp.path().string() + "/";
    // The folder "missing" is never created, because this test does not call createDirectories.
    Extraction x({p + "missing/a", p + "b"}, {2, 2}, {0x80, 0x80});
    std::string data = "aabb";
    EXPECT_EQ(x.writer->deliver(bytes(data), 4), 0);
    EXPECT_EQ(x.console.ids, (std::vector<MessageId>{42}));
    EXPECT_TRUE(x.writer->filesFailed());
    // The first two bytes were consumed for the failed entry, so the second file starts at the
    // right place.
    EXPECT_EQ(test::readAll(tmp / "b"), "bb");
    // The failed open must not leave an error on the stream shared by the files.
    EXPECT_EQ(x.output->error(), 0u);
}

}  // namespace
}  // namespace unqbz
