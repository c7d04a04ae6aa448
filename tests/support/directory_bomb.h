// Archives whose few directory bytes decode into very much memory (test and
// bench support): many entries, each with the longest name of a character
// that takes three bytes in UTF-8, all alike so that the models code them
// in almost nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/name_map.h"
#include "writer/archive/directory_writer.h"

namespace unqbz::test {

// count entries named by 512 euro signs (byte 0x80 of the default code
// page), empty, followed by an empty solid stream.
inline std::vector<uint8_t> directoryBombArchive(uint32_t count) {
    writer::ArchiveLayout layout;
    layout.alphabet = extendedAlphabet;
    writer::EntryLayout entry{std::string(maxNameSymbols, '\x80'), 0, 0x3A5C7BE9, 0};
    std::vector<uint8_t> bytes = writer::writeSignature(layout);
    writer::appendDirectory(bytes, layout, count, [&](uint32_t) { return entry; });
    writer::appendEmptySolidStream(bytes, layout.blockSizeCode);
    return bytes;
}

}  // namespace unqbz::test
