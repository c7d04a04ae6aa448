// l and i through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "writer/archive/directory_writer.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;

// One parsed line of a listing. The attributes keep their blanks, as in "AR  ", so a letter in the
// wrong column is noticed.
struct Row {
    std::string name;
    uint64_t size;
    std::string when, attributes;
};

// An empty string gives false, so a missing number in a date or time does not pass as digits.
bool allOf(std::string_view s, std::string_view allowed) {
    return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";

// D/M/YYYY
bool isDate(std::string_view s) {
    // With no slash both searches give npos, and with one slash they give the same position, so
    // both are refused. A third slash would land in the middle part and fail the digit test. For
    // "2/28/2009" the slashes are at 1 and 4, leaving 9 - 4 - 1 = 4 year digits. Ranges are not
    // checked.
    const size_t first = s.find('/'), second = s.rfind('/');
    return first != second && allOf(s.substr(0, first), kDigits) &&
           allOf(s.substr(first + 1, second - first - 1), kDigits) && s.size() - second - 1 == 4 &&
           allOf(s.substr(second + 1), kDigits);
}

// hh:mm:ss
bool isTime(std::string_view s) {
    // The length is tested first, which makes the fixed positions after it valid.
    return s.size() == 8 && s[2] == ':' && s[5] == ':' && allOf(s.substr(0, 2), kDigits) &&
           allOf(s.substr(3, 2), kDigits) && allOf(s.substr(6), kDigits);
}

// A listing row: "  name  1,234  D/M/YYYY hh:mm:ss A???" with the read-only,
// hidden and system letters or blanks in the attribute column.
bool parseRow(const std::string& line, Row& row) {
    // Works from the end, where the widths are fixed: four attribute characters, one blank, then
    // the last digit of the time. The length test keeps the subtractions from wrapping below zero.
    // Trailing blanks are part of the row, so lines must not be trimmed before they get here.
    if (line.size() < 6 || line[line.size() - 5] != ' ' || line[line.size() - 6] == ' ') return false;
    const std::string attributes = line.substr(line.size() - 4);
    if (attributes[0] != 'A' || !allOf(attributes.substr(1, 1), "R ") || !allOf(attributes.substr(2, 1), "H ") ||
        !allOf(attributes.substr(3, 1), "S "))
        return false;
    std::istringstream fields(line.substr(0, line.size() - 5));
    std::string name, size, date, time, rest;
    // Exactly four words must remain once the attributes are cut off. A name with a blank in it
    // makes a fifth and is refused, so such names need another check than this one.
    if (!(fields >> name >> size >> date >> time) || (fields >> rest)) return false;
    if (!allOf(size, "0123456789,") || !isDate(date) || !isTime(time)) return false;
    // Date and time are one blank apart.
    if (line.compare(line.size() - 5 - time.size() - 1 - date.size(), date.size() + 1, date + " ") != 0) return false;
    // std::stoull stops at the first comma and would read "1,029,744" as 1.
    std::erase(size, ',');
    row = {name, std::stoull(size), date + " " + time, attributes};
    return true;
}

// Lines that do not parse, such as headings and totals, are dropped silently, so an empty result
// means that no row was listed.
std::vector<Row> rowsOf(const std::string& output) {
    std::vector<Row> rows;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (Row row; parseRow(line, row)) rows.push_back(row);
    return rows;
}

// The two ".head" entries have fixed sizes, 300 and 200 KiB. The others are looked up by file name
// alone, so "copy/alice29.txt" has the size of alice29.txt.
uint64_t corpusSize(const std::string& entry) {
    if (entry == "ooffice.head") return 307200;
    if (entry == "x-ray.head") return 204800;
    return fs::file_size(test::corpusDir() / fs::path(entry).filename());
}

// The entries of every plain fixture archive, in their stored order.
std::vector<std::string> manifestEntries(const std::string& archive) {
    static const std::map<std::string, std::vector<std::string>> entries = {
        {"solid-stored-subblocks", {"alice29.txt", "fields.c", "grammar.lsp"}},
        {"solid-plain-stored-payload", {"grammar.lsp", "xargs.1"}},
        {"solid-lzp-mode1", {"lcet10.txt"}},
        {"solid-lzp-mode2", {"plrabn12.txt"}},
        {"solid-multiblock", {"kennedy.xls", "ptt5", "lcet10.txt"}},
        {"solid-level0", {"cp.html", "fields.c"}},
        {"solid-level2", {"asyoulik.txt", "sum"}},
        {"solid-readonly", {"xargs.1"}},
        {"xform-filtered", {"kennedy.xls", "sum"}},
        {"xform-x86", {"ooffice.head"}},
        {"xform-columns", {"kennedy.xls"}},
        {"xform-image", {"ptt5"}},
        {"xform-text", {"alice29.txt", "cp.html", "fields.c", "xargs.1"}},
        {"xform-audio", {"x-ray.head"}},
        {"xform-longrange", {"alice29.txt", "kennedy.xls", "copy/alice29.txt"}},
        {"xform-auto", {"alice29.txt", "asyoulik.txt", "cp.html", "fields.c", "grammar.lsp", "kennedy.xls", "lcet10.txt",
                        "plrabn12.txt", "ptt5", "sum", "xargs.1", "ooffice.head", "x-ray.head"}},
    };
    // Drops ".qbz". "xform-longrange-level1" is no key, so it is cut at its last hyphen to
    // "xform-longrange", while "solid-readonly" is a key and stays whole.
    std::string key = archive.substr(0, archive.size() - 4);
    if (!entries.count(key)) key = key.substr(0, key.rfind('-'));  // the level variants share a list
    auto found = entries.find(key);
    // An unknown archive gives an empty list, which fails the caller's comparison because the
    // caller has already insisted on at least one row.
    return found == entries.end() ? std::vector<std::string>{} : found->second;
}

TEST(ListCommand, EveryPlainFixtureListsItsManifest) {
    size_t archives = 0;
    for (const auto& item : fs::directory_iterator(test::fixturesDir())) {
        const std::string name = item.path().filename().string();
        if (item.path().extension() != ".qbz" || name.starts_with("crypt-")) continue;
        SCOPED_TRACE(name);
        ++archives;
        auto result = test::runProgram(test::unqbzBinary(), {"l", item.path().string()});
        EXPECT_EQ(result.status, 0);
        const auto rows = rowsOf(result.output);
        ASSERT_FALSE(rows.empty()) << result.output;
        std::vector<std::string> names, expected = manifestEntries(name);
        for (const Row& r : rows) names.push_back(r.name);
        // Both sides are sorted, so this checks which names are listed but not their order.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (const Row& r : rows) {
            EXPECT_EQ(r.size, corpusSize(r.name)) << r.name;
            EXPECT_EQ(r.when, "2/28/2009 15:31:18");
            EXPECT_EQ(r.attributes, name == "solid-readonly.qbz" ? "AR  " : "A   ");
        }
        std::ostringstream totals;
        totals << rows.size() << " entries";
        EXPECT_NE(result.output.find(totals.str()), std::string::npos) << result.output;
    }
    // The exact count keeps the loop from passing on an empty or incomplete folder. A new plain
    // fixture has to be counted here, and needs an entry in manifestEntries() unless it is a
    // variant of a listed one.
    EXPECT_EQ(archives, 26u);
}

TEST(ListCommand, PatternsAndNameOptions) {
    test::TempDir dir;
    writer::ArchiveLayout layout;
    layout.alphabet = 1;
    // The name with the single byte E9 is expected back as UTF-8, C3 A9. The fields are name,
    // attributes, packed time and size.
    layout.entries = {{"Docs/Read Me.TXT", 1, 0x3A5C7BE9, 5}, {"docs/caf\xE9.txt", 4, 0x3A5C7BE9, 6}, {"x.bin", 0, 0, 7}};
    auto bytes = writer::writeHeaderAndDirectory(layout);
    // The entries claim 5, 6 and 7 bytes but no contents follow; listing has to succeed from the
    // directory alone.
    writer::appendEmptySolidStream(bytes, layout.blockSizeCode);
    const std::string archive = (dir / "names.qbz").string();
    writer::writeFile(archive, bytes);

    struct Case { std::vector<std::string> args; std::vector<std::string> names; };
    // "*.txt" has to match ".TXT" and reach across the slash. With "-fc" the accented letter
    // becomes "_", and with "-pn" the pattern is matched against the name without its folder,
    // which is also how it is shown.
    const Case cases[] = {
        {{"l", archive}, {"Docs/Read Me.TXT", "docs/caf\xC3\xA9.txt", "x.bin"}},
        {{"l", archive, "*.txt"}, {"Docs/Read Me.TXT", "docs/caf\xC3\xA9.txt"}},
        {{"l", archive, "-fl"}, {"docs/read me.txt", "docs/caf\xC3\xA9.txt", "x.bin"}},
        {{"l", archive, "-fu", "-fc"}, {"DOCS/READ ME.TXT", "DOCS/CAF_.TXT", "X.BIN"}},
        {{"l", archive, "-pn", "read*"}, {"Read Me.TXT"}},
    };
    for (const Case& c : cases) {
        auto result = test::runProgram(test::unqbzBinary(), c.args);
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> names;
        std::istringstream in(result.output);
        // rowsOf() refuses names with blanks, so known spellings are searched for instead. The
        // blank on either side keeps "Read Me.TXT" from being found inside "Docs/Read Me.TXT".
        for (std::string line; std::getline(in, line);)
            for (const std::string& n : {std::string("Docs/Read Me.TXT"), std::string("docs/caf\xC3\xA9.txt"),
                                         std::string("x.bin"), std::string("docs/read me.txt"),
                                         std::string("DOCS/READ ME.TXT"), std::string("DOCS/CAF_.TXT"),
                                         std::string("X.BIN"), std::string("Read Me.TXT")})
                if (line.find(" " + n + " ") != std::string::npos) names.push_back(n);
        EXPECT_EQ(names, c.names) << c.args.back() << "\n" << result.output;
    }
}

TEST(InfoCommand, ShowsTheFixtureProperties) {
    auto result = test::runProgram(test::unqbzBinary(), {"i", (test::fixturesDir() / "solid-multiblock.qbz").string()});
    EXPECT_EQ(result.status, 0);
    // Only the presence of each text is checked, not its place. The last one is the summed size of
    // the archive's three files.
    for (const char* text : {"0.969", "none", "1.0 MiB", "SHA1", "MD5", "1,969,714"})
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
}

TEST(ListCommand, DamagedDirectoryReportsDamage) {
    test::TempDir dir;
    writer::ArchiveLayout layout;
    layout.entries = {{"a.txt", 0, 0x3A5C7BE9, 1}, {"b.txt", 0, 0x3A5C7BE9, 2}};
    auto bytes = writer::writeHeaderAndDirectory(layout);
    // Cuts into the end of the directory. Neither a row nor the "Name" heading may appear, so the
    // listing must not start before the directory has been read completely.
    bytes.resize(bytes.size() - 6);
    const std::string archive = (dir / "cut.qbz").string();
    writer::writeFile(archive, bytes);
    auto result = test::runProgram(test::unqbzBinary(), {"l", archive});
    EXPECT_EQ(rowsOf(result.output).size(), 0u);
    EXPECT_EQ(result.output.find("Name"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace unqbz

namespace unqbz {
namespace {

// The two last lines: the selected rows' count and size, then the archive's.
TEST(ListCommand, SelectedTotalsThenTotals) {
    const std::string archive = (test::fixturesDir() / "xform-longrange-level1.qbz").string();
    // lastLines holds the figures of the closing lines, two per line: a count and a size.
    // "*alice*" picks alice29.txt and its copy, 2 x 152,089 = 304,178 bytes; kennedy.xls adds
    // 1,029,744 to make 1,333,922. Without a selection there is only the archive's own line.
    struct Case { std::vector<std::string> args; std::vector<std::string> lastLines; };
    const Case cases[] = {
        {{"l", archive, "*alice*"}, {"2", "304,178", "3", "1,333,922"}},
        {{"l", archive, "-x*alice*"}, {"1", "1,029,744", "3", "1,333,922"}},
        {{"l", archive}, {"3", "1,333,922"}},
    };
    for (const Case& c : cases) {
        auto result = test::runProgram(test::unqbzBinary(), c.args);
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> lines;
        std::istringstream in(result.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 3u);
        std::vector<std::string> figures;
        // Four figures mean the last two lines, two figures the last one. The assertion above
        // keeps this from going below zero.
        const size_t from = lines.size() - c.lastLines.size() / 2;
        for (size_t i = from; i < lines.size(); ++i) {
            // Every number of the line, digit groups included.
            const std::string& line = lines[i];
            for (size_t p = 0; p < line.size();) {
                if (line[p] < '0' || line[p] > '9') {
                    ++p;
                    continue;
                }
                // A number runs on over digits and commas, so "304,178" is one figure. It may also
                // end the line, where the search gives npos.
                const size_t end = line.find_first_not_of("0123456789,", p);
                figures.push_back(line.substr(p, end == std::string::npos ? std::string::npos : end - p));
                p = end == std::string::npos ? line.size() : end;
            }
        }
        EXPECT_EQ(figures, c.lastLines) << result.output;
        // The first figure is the count of listed rows in every case, with or without a selection.
        EXPECT_EQ(rowsOf(result.output).size(), std::stoul(c.lastLines[0]));
    }
}

}  // namespace
}  // namespace unqbz
