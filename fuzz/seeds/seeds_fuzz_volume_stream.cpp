// Writes writer-made volume sets for fuzz_volume_stream into the folder
// argv[1]: volume size, refusal mask, read pattern and a spare byte, then
// the volume files one after the other.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "seed_file.h"
#include "writer/stream/volume_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::mt19937 gen(3);
    std::vector<uint8_t> archive = {'Q', 'B', 'Z', 0x1E, 0x48};
    for (int i = 0; i < 3000; ++i) archive.push_back(static_cast<uint8_t>(gen()));
    for (uint8_t sizeCode : {0, 1, 11, 50, 255}) {
        const uint32_t volumeSize = 6 + sizeCode * 4u;
        const size_t bytes = std::min<size_t>(archive.size(), 40u * volumeSize);
        const auto volumes = unqbz::writer::splitIntoVolumes(std::span<const uint8_t>(archive.data(), bytes), volumeSize);
        std::vector<uint8_t> joined;
        for (const auto& v : volumes) joined.insert(joined.end(), v.begin(), v.end());
        for (uint8_t refusals : {0, 4}) {
            writeSeedFile(dir / ("v" + std::to_string(volumeSize) + "-" + std::to_string(refusals)),
                          {sizeCode, refusals, static_cast<uint8_t>(gen()), 0}, {joined});
        }
    }
    return 0;
}
