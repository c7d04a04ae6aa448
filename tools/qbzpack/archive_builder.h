// Builds a complete archive: signature, range-coded directory and the solid
// stream, from entries and block recipes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"

namespace qbzpack {

struct ArchiveOptions {
    uint32_t modelLevel = 1;
    uint32_t blockSizeCode = 4;
    uint32_t dataCheckMethod = 2;
    uint32_t blockCheckMethod = 7;
    int alphabet = -1;  // 0 portable, 1 extended, -1: extended only when a name needs it
};

struct BuiltArchive {
    std::vector<uint8_t> bytes;
    size_t streamOffset = 0;                 // where the solid stream starts
    std::vector<size_t> blockDigestOffsets;  // file offset of each block's stored block digest
};

// True when every character of the name is in the portable alphabet.
bool fitsPortable(const std::string& name);

class ArchiveBuilder {
public:
    explicit ArchiveBuilder(const ArchiveOptions& options);
    unqbz::writer::SolidStreamWriter& stream() { return stream_; }
    // Notes where the block digest of the block just written sits.
    void blockWritten();
    BuiltArchive finish(const std::vector<unqbz::writer::EntryLayout>& entries);

private:
    ArchiveOptions options_;
    unqbz::writer::SolidStreamWriter stream_;
    std::vector<size_t> digestEnds_;
};

// MS-DOS local date/time of a time_t.
uint32_t dosTimeOf(int64_t seconds);

}  // namespace qbzpack
