/*
 * Formats the entry table and the property list of an archive that the caller has already opened,
 * and sends the text to the console piece by piece. The listing prints headings, then one row per
 * selected entry while it sums their sizes, then the totals. Headings and row formats share one
 * column layout, so a change to one must be matched in the others. Pieces mostly begin with a line
 * break rather than end with one, which leaves the last line open for whatever is written next.
 */
#include "app/listing.h"

#include <array>
#include <string>

#include "app/console.h"
#include "app/screen_text.h"
#include "archive/format.h"

namespace unqbz {

namespace {

struct Heading {
    size_t column;
    const char* text;
};

// Columns of the listing: name right-aligned in 0-39, size in 41-51, date in
// 53-62, time in 64-71, attributes in 73-76. Widths count characters, so
// names with UTF-8 characters line up as well.
constexpr size_t kNameColumn = 40;
// Columns must ascend without overlap, because headingLines pads by resizing and a smaller column
// would cut off text already placed.
constexpr std::array<Heading, 5> headings{{{19, "Name"}, {45, "Size"}, {54, "Date"}, {65, "Time"}, {73, "Attr"}}};
constexpr const char* rowFormat = "\n%40s %11.U %2u/%02u/%04u %02u:%02u:%02u %c%c%c%c";
// Verbose rows, and rows whose name is longer than its column, show the whole
// name on a line of its own and the figures in their columns below it.
constexpr const char* verboseRowFormat =
    "\n%s\n                                         %11.U %2u/%02u/%04u %02u:%02u:%02u %c%c%c%c";
constexpr const char* selectedTotalsFormat = "%.u of the entries selected, %.U bytes\n";
constexpr const char* totalsFormat = "%.u entries, %.U bytes";

std::string_view levelName(uint32_t level) {
    const std::string_view name = qbz::modelLevelName(level);
    // A level without a name still gets a word, so the property line is not left blank.
    return name.empty() ? "unnamed" : name;
}

std::string headingLines() {
    std::string names, rules;
    for (const Heading& h : headings) {
        // After "Name" at column 19 the line is 23 characters long; the resize to 45 adds 22
        // blanks before "Size".
        names.resize(h.column, ' ');
        rules.resize(h.column, ' ');
        names += h.text;
        rules.append(std::string_view(h.text).size(), '=');
    }
    return "\n" + names + "\n" + rules + " ";
}

constexpr double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

void printListing(const qbz::Archive& archive, bool verbose, Console& console) {
    console.print(headingLines());
    const auto count = static_cast<uint32_t>(archive.entryCount());
    uint32_t rows = 0;
    uint64_t rowBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const qbz::Entry entry = archive.entry(i);
        // Skipped entries stay out of rows and rowBytes but still count in the final total.
        if (!entry.selected) continue;
        const uint32_t t = entry.dosTime;
        const unsigned a = entry.attributes;
        // A name of 41 characters would push the figures out of their columns, so it gets the
        // two-line form even when verbose is off.
        const bool nameAbove = verbose || displayLength(entry.name) > kNameColumn;
        const char* row = nameAbove ? verboseRowFormat : rowFormat;
        // dosTime packs the date in its high half and the time in its low half, with seconds in
        // steps of two. 0x5A8F6C45 gives month 4, day 15, year 45 + 1980 = 2025 and 13:34:10.
        // Attribute bits 0, 1 and 2 choose R, H and S, or a blank that keeps the column.
        console.print(format(row, {entry.name, entry.size, (t >> 21) & 15, (t >> 16) & 31, (t >> 25) + 1980,
                                   (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2, FormatArg::character('A'),
                                   FormatArg::character(a & 1 ? 'R' : ' '), FormatArg::character(a & 2 ? 'H' : ' '),
                                   FormatArg::character(a & 4 ? 'S' : ' ')}));
        ++rows;
        rowBytes += entry.size;
    }
    const uint64_t totalSize = archive.properties().totalSize;
    console.print("\n");
    // The extra line appears only when some entry was left out; it ends in a line break so that
    // the overall totals start on a fresh line.
    if (rows < count) console.print(format(selectedTotalsFormat, {rows, rowBytes}));
    console.print(format(totalsFormat, {count, totalSize}));
}

void printInformation(const qbz::Archive& archive, Console& console) {
    const qbz::Properties& properties = archive.properties();
    // Each label here is padded to 18 characters so that the values line up; a new property needs
    // the same width.
    console.print(format("\nEncryption:       %s", {qbz::cipherName(properties.cipher)}));
    console.print(format("\nModel level:      %s", {levelName(properties.modelLevel)}));
    console.print(format("\nBlock size:       %.1f MiB", {mebibytes(properties.blockBytes)}));
    console.print(format("\nMemory needed:    %.2f MiB", {mebibytes(properties.memoryNeeded)}));
    console.print(format("\nThreads:          %u, memory needed %.2f MiB at most",
                         {properties.threads, mebibytes(properties.memoryWithThreads)}));
    console.print(format("\nData checksum:    %s", {qbz::checkName(properties.dataCheck)}));
    console.print(format("\nBlock checksum:   %s", {qbz::checkName(properties.blockCheck)}));
    console.print(format("\nEntries:          %.u", {static_cast<uint32_t>(archive.entryCount())}));
    console.print(format("\nTotal size:       %.U bytes", {properties.totalSize}));
}

}  // namespace unqbz
