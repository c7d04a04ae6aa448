#include "app/listing.h"

#include <array>
#include <string>

#include "app/console.h"
#include "app/format.h"
#include "app/screen_text.h"
#include "app/settings.h"
#include "archive/archive_reader.h"
#include "crypto/block_cipher.h"
#include "crypto/checksum.h"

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
constexpr std::array<Heading, 5> headings{{{19, "Name"}, {45, "Size"}, {54, "Date"}, {65, "Time"}, {73, "Attr"}}};
constexpr const char* rowFormat = "\n%40s %11.U %2u/%02u/%04u %02u:%02u:%02u %c%c%c%c";
// Verbose rows, and rows whose name is longer than its column, show the whole
// name on a line of its own and the figures in their columns below it.
constexpr const char* verboseRowFormat =
    "\n%s\n                                         %11.U %2u/%02u/%04u %02u:%02u:%02u %c%c%c%c";
constexpr const char* selectedTotalsFormat = "%.u of the entries selected, %.U bytes\n";
constexpr const char* totalsFormat = "%.u entries, %.U bytes";

constexpr std::array<const char*, 3> modelLevelNames{"basic", "improved", "advanced"};

const char* modelLevelName(uint32_t level) { return level < modelLevelNames.size() ? modelLevelNames[level] : "unnamed"; }

std::string headingLines() {
    std::string names, rules;
    for (const Heading& h : headings) {
        names.resize(h.column, ' ');
        rules.resize(h.column, ' ');
        names += h.text;
        rules.append(std::string_view(h.text).size(), '=');
    }
    return "\n" + names + "\n" + rules + " ";
}

constexpr double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int printListing(ArchiveReader& reader, Settings& settings, Console& console) {
    console.print(headingLines());
    uint32_t rows = 0;
    uint64_t rowBytes = 0;
    for (uint32_t i = 0; i < reader.entryCount; ++i) {
        if (!reader.selected(i)) continue;
        const uint32_t t = reader.entryTimes[i];
        const uint8_t a = reader.entryAttributes[i];
        const uint64_t size = reader.entrySizes[i];
        const std::string& name = reader.entryNames[i];
        const bool nameAbove = settings.verbosity != 0 || displayLength(name) > kNameColumn;
        const char* row = nameAbove ? verboseRowFormat : rowFormat;
        console.print(format(row, {name, size, (t >> 21) & 15, (t >> 16) & 31, (t >> 25) + 1980,
                                   (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2, FormatArg::character('A'),
                                   FormatArg::character(a & 1 ? 'R' : ' '), FormatArg::character(a & 2 ? 'H' : ' '),
                                   FormatArg::character(a & 4 ? 'S' : ' ')}));
        ++rows;
        rowBytes += size;
    }
    console.print("\n");
    if (rows < reader.entryCount) console.print(format(selectedTotalsFormat, {rows, rowBytes}));
    console.print(format(totalsFormat, {reader.entryCount, reader.totalSize}));
    return 0;
}

int printInformation(ArchiveReader& reader, Settings& settings, Console& console) {
    settings.verbosity = 2;
    if (int r = reader.list(); r != 0) return r;
    console.print(format("\nEncryption:       %s", {cipherName(settings.cipherId)}));
    console.print(format("\nModel level:      %s", {modelLevelName(settings.modelLevel)}));
    console.print(format("\nBlock size:       %.1f MiB", {mebibytes(reader.blockBytes())}));
    console.print(format("\nMemory needed:    %.2f MiB", {mebibytes(reader.memoryNeeded())}));
    const DecodingPlan plan = reader.decodingPlan();
    console.print(format("\nThreads:          %u, memory needed %.2f MiB at most",
                         {plan.threads, mebibytes(reader.memoryNeeded(plan))}));
    console.print(format("\nData checksum:    %s", {checkMethodName(settings.dataCheckMethod)}));
    console.print(format("\nBlock checksum:   %s", {checkMethodName(settings.blockCheckMethod)}));
    console.print(format("\nEntries:          %.u", {reader.entryCount}));
    console.print(format("\nTotal size:       %.U bytes", {reader.totalSize}));
    return 0;
}

}  // namespace unqbz
