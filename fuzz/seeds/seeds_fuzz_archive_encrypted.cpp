// Writes seeds for fuzz_archive_encrypted into the folder argv[1]: the flag
// and parameter bytes, then a writer-made plain archive. Every cipher, named
// and hidden, whole and split into volumes, over archives of every feature.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_samples.h"
#include "seed_file.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<archive_samples::Sample> all = archive_samples::samples();
    uint32_t k = 0;
    for (const archive_samples::Sample& s : all) {
        // Cycle through the ciphers (bits 0-2), naming them or not (bit 3),
        // with every fourth archive split into volumes (bit 4).
        const auto flags = static_cast<uint8_t>((k % 6) | (k % 7 == 3 ? 8 : 0) | (k % 4 == 1 ? 0x10 : 0));
        writeSeedFile(dir / s.name, {flags, static_cast<uint8_t>(1 + k % 5)}, {s.bytes});
        ++k;
    }
    const std::vector<uint8_t>& tiny = all.back().bytes;
    writeSeedFile(dir / "tiny-cut", {0x20, 3}, {tiny});
    writeSeedFile(dir / "tiny-wrong-password", {0x41, 0}, {tiny});
    return 0;
}
