// Writes writer-made directories for fuzz_directory into the folder argv[1]:
// the option and view bytes, then the directory as it follows the signature.
// Both alphabets, every check method, names of every kind (folders, unsafe
// paths, control and 8-bit characters, the longest), extreme sizes and times.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "seed_file.h"
#include "writer/archive/directory_writer.h"

namespace {

using unqbz::writer::ArchiveLayout;
using unqbz::writer::EntryLayout;

// Turns in-memory archive layouts into directory seeds: main fills a layout, and the helper
// serialises it, cuts the first five bytes and puts the option and view bytes in front. The
// layouts go from ordinary entries under varied header fields to awkward names and sizes, then to
// 300 entries and to a single one. No entry data is made, so the sizes are bare claims.
void write(const std::filesystem::path& dir, const std::string& name, uint8_t options, uint8_t view,
           const ArchiveLayout& layout) {
    std::vector<uint8_t> bytes = unqbz::writer::writeHeaderAndDirectory(layout);
    bytes.erase(bytes.begin(), bytes.begin() + 5);
    writeSeedFile(dir / name, {options, view}, {bytes});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const uint64_t huge = std::numeric_limits<uint64_t>::max();
    ArchiveLayout plain;
    plain.entries = {{"docs/a.txt", 1, 0x3A5C7BE9, 700}, {"empty", 0, 0, 0}, {"b.bin", 7, 0xFFFFFFFF, 1u << 31}};
    // Method 3, for example, gives block check 4, model level 0, block size code 24 and options
    // byte 0x30. The largest options byte is 7 << 4 = 0x70.
    for (uint32_t method = 0; method < 8; ++method) {
        ArchiveLayout layout = plain;
        layout.dataCheckMethod = method;
        layout.blockCheckMethod = 7 - method;
        layout.modelLevel = method % 3;
        layout.blockSizeCode = method * 8;
        write(dir, "plain-" + std::to_string(method), static_cast<uint8_t>(method << 4), 0, layout);
    }
    ArchiveLayout odd;
    odd.alphabet = 1;
    // The first six sizes add up to 21, so the huge - 21 entry brings the total to exactly 2^64 -
    // 1. Entries after it need size 0, as one more byte would wrap a 64-bit sum.
    odd.entries = {{"../up", 0, 0, 1},
                   {"/etc/abs", 0, 0, 2},
                   {"a\\b\\..\\c", 0, 0, 3},
                   {"caf\xe9 na\xefve/\x80\x9f\xff", 0, 0, 4},
                   {"esc\x1b[31mred\x07", 0, 0, 5},
                   {std::string(300, 'n') + "/" + std::string(200, 'm'), 0, 0, 6},
                   {"big", 0, 0, huge - 21},
                   {"A/B/C/Mixed.TXT", 2, 0xFFFF0000, 0}};
    odd.entries.push_back({"", 0, 0, 0, std::vector<uint8_t>(512, 0x41)});
    // Seven option bytes by three views give 21 seeds of one layout. File names use decimal:
    // options 0xF6 with view 0xA8 becomes odd-246-168.
    for (uint8_t options : {0x00, 0x05, 0x0A, 0x13, 0x61, 0x82, 0xF6})
        for (uint8_t view : {0x00, 0x50, 0xA8})
            write(dir, "odd-" + std::to_string(options) + "-" + std::to_string(view), options, view, odd);
    ArchiveLayout many;
    many.dataCheckMethod = 0;
    for (int i = 0; i < 300; ++i) many.entries.push_back({"f" + std::to_string(i), 0, 0, static_cast<uint64_t>(i)});
    write(dir, "many", 0, 0x80, many);
    ArchiveLayout one;
    one.entries = {{"x", 0, 0, 1}};
    write(dir, "one", 0, 0, one);
    return 0;
}
