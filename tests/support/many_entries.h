// Archives of very many tiny entries (test and bench support), made with the
// writer in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"

namespace unqbz::test {

// Entry i of such an archive: folder d<i / perFolder>, file f<i>, holding
// i % 4 bytes (the low digits of i, repeated).
inline std::string manyEntriesName(uint32_t i, uint32_t perFolder) {
    std::string name(1, 'd');
    name += std::to_string(i / perFolder);
    name += "/f";
    name += std::to_string(i);
    return name;
}
inline std::string manyEntriesContent(uint32_t i) { return std::string(i % 4, static_cast<char>('0' + i % 10)); }

inline std::vector<uint8_t> manyEntriesArchive(uint32_t count, uint32_t perFolder) {
    writer::ArchiveLayout layout;
    layout.blockSizeCode = 4;
    layout.modelLevel = 1;
    layout.entries.reserve(count);
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string content = manyEntriesContent(i);
        layout.entries.push_back({manyEntriesName(i, perFolder), 0, 0x3A5C7BE9, content.size()});
        data.insert(data.end(), content.begin(), content.end());
    }
    std::vector<uint8_t> bytes = writer::writeHeaderAndDirectory(layout);
    writer::SolidStreamWriter stream(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod,
                                     layout.blockCheckMethod);
    stream.addBytes(data);
    const std::vector<uint8_t> solid = stream.finish();
    bytes.insert(bytes.end(), solid.begin(), solid.end());
    return bytes;
}

}  // namespace unqbz::test
