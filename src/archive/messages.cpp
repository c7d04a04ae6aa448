/*
 * Supplies the text for each message or notice number, still holding the conversions that the
 * formatter fills in. Ordinary messages are found by their position in one table, so a new text
 * must not be inserted between others, and the "(no message)" entries keep the numbers after them
 * in place. Notices have numbers of their own and come from a switch; messageText covers both
 * ranges, so a caller holding only a number needs no distinction.
 */
#include "archive/messages.h"

#include <array>

namespace unqbz {

namespace {

// Message texts by number. The line-start character is added when a message is
// shown; on a terminal a message is fitted into one row (the in-place progress
// lines keep file names in a fixed column while they fit).
constexpr std::array<std::string_view, kMessageCount> messageTexts = {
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

}  // namespace

// Never fails: a number that belongs to neither range gives an empty view. The views refer to
// string literals and stay valid for the whole run.
std::string_view messageText(MessageId id) {
    // Tested before the table is indexed. This relies on textTableMissing having the lowest value
    // of the notices and on that value lying beyond the last table index.
    if (id >= static_cast<MessageId>(Notice::textTableMissing)) return noticeText(static_cast<Notice>(id));
    return id < messageTexts.size() ? messageTexts[id] : std::string_view();
}

std::string_view noticeText(Notice id) {
    // There is no default case, so compilers that check switches over enumerations can point out a
    // notice without a text. A value cast from an unknown number falls through to the empty view
    // at the end.
    switch (id) {
    case Notice::textTableMissing:
        return "The archive uses a text substitution table that this program does not have; the block cannot be "
               "decoded.";
    // This and the following notices take the refused name as their single argument, while
    // textTableMissing takes none.
    case Notice::nameLeavesOutputFolder: return "Not extracted: %s leads out of the output folder.";
    case Notice::nameThroughLinkedFolder: return "Not extracted: %s goes through a symbolically linked folder.";
    case Notice::nameTooLong: return "Not extracted: %s is too long a name for the file system.";
    case Notice::nameTaken: return "Not extracted: %s clashes with the name of an earlier entry.";
    }
    return {};
}

}  // namespace unqbz
