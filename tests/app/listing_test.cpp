/*
 * Writes small archives to a temporary directory, opens them and checks what the listing and
 * information commands send to a recording console. The archives hold a header, a directory and an
 * empty data stream, so sizes and dates come from the entries alone. The listing tests fix column
 * positions and totals by exact text, while the information tests look for single values and for
 * the messages reported.
 */
#include "app/listing.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "writer/archive/directory_writer.h"

namespace unqbz {
namespace {

using writer::ArchiveLayout;

// options.reporter points at this object's own console, so a Listed must not be copied or moved:
// the pointer would still lead to the old one.
struct Listed {
    test::TempDir dir;
    std::string path;
    qbz::Options options;
    test::RecordingConsole console;

    explicit Listed(const ArchiveLayout& layout) {
        auto bytes = writer::writeHeaderAndDirectory(layout);
        writer::appendEmptySolidStream(bytes, layout.blockSizeCode);
        path = (dir / "t.qbz").string();
        writer::writeFile(path, bytes);
        options.reporter = &console;
    }
    // The archive, opened.
    qbz::Archive opened() {
        // The options are passed here, so a test has to change l.options before it calls opened().
        qbz::Archive archive(path, options);
        EXPECT_TRUE(archive.open());
        return archive;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(console.printed);
        // getline drops the line feeds. An empty first line becomes an element of its own, but a
        // line feed at the very end adds none.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

ArchiveLayout tenEntries() {
    ArchiveLayout layout;
    // Entries 0, 3, 6 and 9 are named keep and the rest drop. Sizes run from 1000 to 10000, 55,000
    // in all; the four keep files make up 1000 + 4000 + 7000 + 10000 = 22,000.
    for (int i = 0; i < 10; ++i)
        layout.entries.push_back({(i % 3 == 0 ? "keep" : "drop") + std::to_string(i) + ".txt", 0, 0x3A5C7BE9,
                                static_cast<uint64_t>(1000 * (i + 1))});
    layout.entries[3].attributes = 5;  // read-only, system
    return layout;
}

TEST(Listing, RowsHeadingsAndTotals) {
    Listed l(tenEntries());
    l.options.include = {"keep*"};
    printListing(l.opened(), false, l.console);
    const auto lines = l.lines();
    // One empty line, headings, rule, four rows and two totals.
    ASSERT_EQ(lines.size(), 9u) << l.console.printed;
    EXPECT_EQ(lines[0], "");
    // Headings start at fixed columns; the rule line matches them.
    EXPECT_EQ(lines[1].find("Name"), 19u);
    EXPECT_EQ(lines[1].find("Size"), 45u);
    EXPECT_EQ(lines[1].find("Date"), 54u);
    EXPECT_EQ(lines[1].find("Time"), 65u);
    EXPECT_EQ(lines[1].find("Attr"), 73u);
    EXPECT_EQ(lines[2], std::string(19, ' ') + "====" + std::string(22, ' ') + "====" + std::string(5, ' ') + "====" +
                            std::string(7, ' ') + "====" + std::string(4, ' ') + "==== ");
    // Names are set flush right to end at column 40 and sizes to end at column 52. The stored
    // 0x3A5C7BE9 is in MS-DOS form: 0x3A5C holds year 29 after 1980, month 2 and day 28, and
    // 0x7BE9 holds 15 hours, 31 minutes and 9 double seconds.
    EXPECT_EQ(lines[3], std::string(31, ' ') + "keep0.txt       1,000  2/28/2009 15:31:18 A   ");
    EXPECT_EQ(lines[4], std::string(31, ' ') + "keep3.txt       4,000  2/28/2009 15:31:18 AR S");
    EXPECT_EQ(lines[5].substr(31, 9), "keep6.txt");
    EXPECT_EQ(lines[6].substr(31, 9), "keep9.txt");
    EXPECT_EQ(lines[7], "4 of the entries selected, 22,000 bytes");
    EXPECT_EQ(lines[8], "10 entries, 55,000 bytes");
}

TEST(Listing, EverythingSelectedHasNoSelectedTotals) {
    Listed l(tenEntries());
    printListing(l.opened(), false, l.console);
    const auto lines = l.lines();
    // Three lines on top, ten rows and one total; the line for selected entries is left out.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines.back(), "10 entries, 55,000 bytes");
}

TEST(Listing, LongNamesStandWholeAboveTheirFigures) {
    ArchiveLayout layout;
    layout.alphabet = 1;
    const std::string name = "very/long/path/" + std::string(40, 'n') + ".dat";
    // 40 characters in 44 bytes: it still fits its column.
    const std::string accented = std::string(36, 'a') + "\xE9\xE9\xFC\x80";
    layout.entries = {{name, 0, 0x3A5C7BE9, 1}, {accented, 0, 0x3A5C7BE9, 2}, {"short", 0, 0x3A5C7BE9, 3}};
    const std::string figures = "  2/28/2009 15:31:18 A   ";
    Listed l(layout);
    printListing(l.opened(), false, l.console);
    const auto lines = l.lines();
    // The long name takes two lines, which makes four for three entries, with three lines above
    // and one total below.
    ASSERT_EQ(lines.size(), 8u) << l.console.printed;
    EXPECT_EQ(lines[3], name);
    EXPECT_EQ(lines[4], std::string(51, ' ') + "1" + figures);
    // The last four bytes come out in UTF-8 as two é, ü and €. Padding counts characters, not
    // bytes, so the size still ends at column 52.
    EXPECT_EQ(lines[5], std::string(36, 'a') + "\xC3\xA9\xC3\xA9\xC3\xBC\xE2\x82\xAC" + std::string(11, ' ') + "2" + figures);
    EXPECT_EQ(lines[6], std::string(35, ' ') + "short" + std::string(11, ' ') + "3" + figures);
    Listed v(layout);
    printListing(v.opened(), true, v.console);
    EXPECT_EQ(v.lines()[3], name);
    EXPECT_EQ(v.lines()[4], std::string(51, ' ') + "1" + figures);
    // With true, short names get a line of their own too, so short stands without padding and its
    // figures follow below.
    EXPECT_EQ(v.lines()[7], "short");
}

TEST(Information, ShowsTheArchiveProperties) {
    ArchiveLayout layout;
    layout.entries = {{"a", 0, 0, 10}, {"b", 0, 0, 2000}};
    layout.modelLevel = 1;
    layout.blockSizeCode = 4;
    layout.dataCheckMethod = 2;
    layout.blockCheckMethod = 7;
    Listed l(layout);
    l.options.bufferSize = 0;
    l.options.verbosity = 2;  // as i runs it
    printInformation(l.opened(), l.console);
    EXPECT_EQ(l.console.ids, (std::vector<MessageId>{34, 35}));
    EXPECT_EQ(l.console.firstTexts[1], "0.969");
    const std::string& out = l.console.printed;
    // The line feed in " 2\n" demands a 2 that ends its line, so the 2 in 2,010 bytes can't
    // satisfy it.
    for (const char* text : {"none", "improved", "3.0 MiB", "20.06 MiB", "CRC32", "SHA256", " 2\n", "2,010 bytes"})
        EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << out;
}

TEST(Information, FailedOpenEndsTheCommand) {
    ArchiveLayout layout;
    layout.entries = {{"a", 0, 0, 10}};
    Listed l(layout);
    // Only the directory and the reporter of l are used here; the archive it wrote is never
    // opened. The failed open itself reports message 2, so the caller has nothing to print.
    qbz::Archive missing((l.dir / "missing.qbz").string(), l.options);
    EXPECT_EQ(missing.open().status, qbz::Status::notFound);
    EXPECT_EQ(l.console.ids, (std::vector<MessageId>{2}));
    EXPECT_EQ(l.console.printed, "");
}

}  // namespace
}  // namespace unqbz
