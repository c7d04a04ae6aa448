// Writes the start of an archive (test support): the signature, the
// range-coded directory and, optionally, an empty solid stream.
//
//   writer::ArchiveLayout layout;
//   layout.entries.push_back({"docs/a.txt", 0, 0x3A5C7BE9, 3});
//   std::vector<uint8_t> bytes = writer::writeHeaderAndDirectory(layout);
//   writer::appendEmptySolidStream(bytes, layout.blockSizeCode);
//
// Solid-stream writers append their blocks after writeHeaderAndDirectory and
// end the stream with the length byte 0 and their own end check value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unqbz::writer {

struct EntryLayout {
    std::string name;        // characters; mapped to symbols of the archive's alphabet
    uint8_t attributes = 0;  // 0..7
    uint32_t time = 0;       // MS-DOS date and time
    uint64_t size = 0;
    // When set, coded instead of name: the symbols themselves (each below the
    // alphabet's symbol count, none 0; at most 512).
    std::optional<std::vector<uint8_t>> symbols = std::nullopt;
};

struct ArchiveLayout {
    uint32_t formatVersion = 969;
    bool multiVolume = false;
    uint32_t cipherNumber = 0;       // only the signature carries it
    uint32_t dataCheckMethod = 2;    // 0..7
    uint32_t blockCheckMethod = 7;   // 0..7
    uint32_t alphabet = 0;           // 0 portable, 1 extended
    std::vector<EntryLayout> entries;  // at least one
    uint32_t blockSizeCode = 4;      // 0..62
    uint32_t modelLevel = 1;         // 0..2
    // Replaces the computed directory digest (to build a damaged directory).
    std::optional<std::vector<uint8_t>> digestOverride = std::nullopt;
};

// The five signature bytes.
std::vector<uint8_t> writeSignature(const ArchiveLayout& layout);
// The entry's name as symbols of the given alphabet, without the end symbol.
std::vector<uint8_t> nameSymbols(const EntryLayout& entry, uint32_t alphabet);
// Appends the range-coded directory; returns its length in bytes.
size_t appendDirectory(std::vector<uint8_t>& out, const ArchiveLayout& layout);
// The same with count entries (at least 1) asked of entryAt in order instead
// of layout.entries, for directories too large to lay out whole.
size_t appendDirectory(std::vector<uint8_t>& out, const ArchiveLayout& layout, uint32_t count,
                       const std::function<EntryLayout(uint32_t)>& entryAt);
// Signature followed by the directory.
std::vector<uint8_t> writeHeaderAndDirectory(const ArchiveLayout& layout);

// The value the solid stream's end check starts from (and ends with when the
// stream holds no block).
uint32_t initialEndCheck(uint32_t blockSizeCode);
// Appends the length byte 0 and the 4-byte end check value (big-endian).
void appendStreamEnd(std::vector<uint8_t>& out, uint32_t endCheck);
// An empty solid stream: appendStreamEnd with initialEndCheck.
void appendEmptySolidStream(std::vector<uint8_t>& out, uint32_t blockSizeCode);

// Writes bytes to a file; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace unqbz::writer
