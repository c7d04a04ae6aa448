/*
 * Puts an archive together in memory: header and directory first, then the solid stream, with the
 * position of each stored block digest worked out from both. The caller writes blocks through
 * stream() and calls blockWritten() after each one, before the next, because that call records the
 * stream's length at that moment. finish() comes last and turns the recorded lengths into file
 * offsets.
 */
#include "archive_builder.h"

#include <ctime>
#include <string_view>

#include "crypto/checksum.h"

namespace qbzpack {

using namespace unqbz;

bool fitsPortable(const std::string& name) {
    static constexpr std::string_view portable = "- /.~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_\\";
    for (char c : name)
        if (portable.find(c) == std::string_view::npos) return false;
    return true;
}

ArchiveBuilder::ArchiveBuilder(const ArchiveOptions& options)
    : options_(options),
      stream_(options.blockSizeCode, options.modelLevel, options.dataCheckMethod, options.blockCheckMethod) {}

void ArchiveBuilder::blockWritten() { digestEnds_.push_back(stream_.bytes().size()); }

BuiltArchive ArchiveBuilder::finish(const std::vector<writer::EntryLayout>& entries) {
    writer::ArchiveLayout layout;
    layout.dataCheckMethod = options_.dataCheckMethod;
    layout.blockCheckMethod = options_.blockCheckMethod;
    layout.blockSizeCode = options_.blockSizeCode;
    layout.modelLevel = options_.modelLevel;
    layout.entries = entries;
    if (options_.alphabet >= 0) {
        layout.alphabet = static_cast<uint32_t>(options_.alphabet);
    } else {
        for (const auto& e : entries)
            if (!fitsPortable(e.name)) layout.alphabet = 1;
    }
    BuiltArchive built;
    built.bytes = writer::writeHeaderAndDirectory(layout);
    built.streamOffset = built.bytes.size();
    std::vector<uint8_t> stream = stream_.finish();
    built.bytes.insert(built.bytes.end(), stream.begin(), stream.end());
    uint32_t length = checkMethodDigestLength(options_.blockCheckMethod);
    // A digest is the tail of its block, so it starts at the block's end less the digest length: a
    // stream at 50, a block end of 1000 and a 20-byte digest give 1030. Methods without a digest
    // leave the list empty.
    if (length != 0)
        for (size_t end : digestEnds_) built.blockDigestOffsets.push_back(built.streamOffset + end - length);
    return built;
}

uint32_t dosTimeOf(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    struct tm local;
    // The year field counts from 1980, so earlier times, and times that cannot be converted,
    // become 1 January 1980.
    if (!localtime_r(&t, &local) || local.tm_year < 80) return (1u << 21) | (1u << 16);
    return static_cast<uint32_t>(local.tm_year - 80) << 25 | static_cast<uint32_t>(local.tm_mon + 1) << 21 |
           static_cast<uint32_t>(local.tm_mday) << 16 | static_cast<uint32_t>(local.tm_hour) << 11 |
           static_cast<uint32_t>(local.tm_min) << 5 | static_cast<uint32_t>(local.tm_sec / 2);
}

}  // namespace qbzpack
