#include "app/standard_console.h"

#include <algorithm>

#include "app/screen_text.h"

namespace unqbz {

namespace {

// Message texts by number. The line-start character is added when a message is
// shown; on a terminal a message is fitted into one row (the in-place progress
// lines keep file names in a fixed column while they fit).
constexpr std::array<std::string_view, StandardConsole::messageCount> messageTexts = {
    /*  0 */ "(no message)",
    /*  1 */ "Extracted %048.s, %.U KiB",
    /*  2 */ "The archive %s does not exist.",
    /*  3 */ "The archive holds %.u files, %.U bytes in all.",
    /*  4 */ "Out of memory, or an internal failure.",
    /*  5 */ "An output directory cannot be created.",
    /*  6 */ "Cancelled.",
    /*  7 */ "The archive data are damaged or end too early.",
    /*  8 */ "The operation failed.",
    /*  9 */ "Model: %s, block size %.2f MiB, memory needed %.2f MiB.",
    /* 10 */ "A volume of the archive is missing or was refused.",
    /* 11 */ "Writing the output file %s failed.",
    /* 12 */ "Integrity checks: data %s, blocks %s.",
    /* 13 */ "The archive has no data checksum.",
    /* 14 */ "Testing...",
    /* 15 */ "Testing block %u",
    /* 16 */ "Test finished: no errors found.",
    /* 17 */ "This file is not a QBZ archive.",
    /* 18 */ "The archive header carries format version 0.",
    /* 19 */ "The archive has format version %s; this program reads version 0.969.",
    /* 20 */ "The archive is encrypted with %s.",
    /* 21 */ "Trying the cipher %s...",
    /* 22 */ "The key cannot be derived or set up.",
    /* 23 */ "Wrong password.",
    /* 24 */ "The output directory %s does not exist. Create it? [y]es, [n]o: ",
    /* 25 */ "Extracting %040.s, block %u, %.1f%% done",
    /* 26 */ "Overwrite %s? y/n, a=all, q=quit, r=rename, e=skip all: ",
    /* 27 */ "The existing file %s cannot be removed.",
    /* 28 */ "(no message)",
    /* 29 */ "The number of bytes decoded differs from the total in the directory.",
    /* 30 */ "Time %.2f s, speed %.1f KiB/s",
    /* 31 */ "%.U bytes written.",
    /* 32 */ "Decoding...",
    /* 33 */ "The archive %s cannot be opened.",
    /* 34 */ "Archive %s",
    /* 35 */ "Format version %s",
    /* 36 */ "(no message)",
    /* 37 */ "Reading the volume %s failed.",
    /* 38 */ "The checksum of block %u does not match.",
    /* 39 */ "The archive has no block checksums.",
    /* 40 */ "A quick test is impossible: the archive has no data checksum.",
    /* 41 */ "The archive has no data checksum. Go on anyway? [y]es, [n]o: ",
    /* 42 */ "Skipped %s.",
};

constexpr std::string_view fileNameRedraw = "New name: ";
constexpr std::string_view fileNameFull = "[full: 512 characters at most]";

bool updatesInPlace(MessageId id) { return id == 1 || id == 15 || id == 25 || id == 30 || id == 31; }
// The per-file report and the time line stay on screen: they end their row,
// so that the next in-place message starts below them instead of wiping them.
bool keepsItsRow(MessageId id) { return id == 1 || id == 30; }
// Placed with a carriage return over the row before. The row is cleared
// first: the overwrite question and its answers may be shorter than the
// progress line or the question they replace.
bool returnsOnly(MessageId id) { return id == 16 || id == 26 || id == 27 || id == 42; }
// Figures that only make sense while they are being redrawn.
bool progressOnly(MessageId id) { return id == 15 || id == 25; }

}  // namespace

std::string_view StandardConsole::messageText(MessageId id) {
    return id < messageTexts.size() ? messageTexts[id] : std::string_view();
}

void StandardConsole::message(MessageId id, std::initializer_list<FormatArg> args) {
    if (id >= messageCount) return;
    if (id == 9) promptTimeMs_ = 0;
    const std::span<const FormatArg> arguments(args.begin(), args.size());
    const unsigned columns = output().terminalColumns();
    std::string line;
    if (columns == 0) {
        // Into a pipe or a file: whole lines, names unpadded, no redraws.
        lastMessageId_ = id;
        if (progressOnly(id)) return;
        line += '\n';
        line += format(withoutTextWidths(messageTexts[id]), arguments);
    } else {
        // One row less than the width: a full row would leave the cursor
        // waiting to wrap on some terminals.
        const size_t width = columns - 1;
        std::string shown = fittedText(messageTexts[id], arguments, width);
        const size_t length = displayLength(shown);
        if (updatesInPlace(id)) {
            if (id != lastMessageId_) {
                line = clearLine(width);
            } else {
                line += '\r';
                // A shorter figure than the one before must not leave its tail.
                if (length < shownLength_) shown.append(std::min(shownLength_, width) - length, ' ');
            }
            line += shown;
            if (keepsItsRow(id)) line += '\n';
        } else if (returnsOnly(id)) {
            line = clearLine(width);
            line += shown;
        } else {
            line += '\n';
            line += shown;
        }
        shownLength_ = keepsItsRow(id) ? 0 : length;
    }
    lastMessageId_ = id;
    output().write(line);
    output().flush();
}

void StandardConsole::askFileName(std::string& name) {
    std::string copy = name;
    uint32_t start = clock().nowMs();
    editLine(copy, fileNameCapacity, EditorStrings{fileNameRedraw, fileNameFull, {}}, 50);
    name = std::move(copy);
    promptTimeMs_ += clock().nowMs() - start;
}

}  // namespace unqbz
