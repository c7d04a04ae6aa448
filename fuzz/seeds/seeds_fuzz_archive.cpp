// Writes writer-made archives for fuzz_archive into the folder argv[1]: the
// archive samples as they are, and some split into volumes (the volume files
// one after the other, as the target reads them).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_samples.h"
#include "writer/stream/volume_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const archive_samples::Sample& s : archive_samples::samples()) {
        unqbz::writer::writeFile((dir / (s.name + ".qbz")).string(), s.bytes);
        if (s.name != "kinds-1" && s.name != "longrange-2" && s.name != "tiny") continue;
        for (const uint32_t volumeSize : {6u, 64u, 1000u}) {
            if (s.bytes.size() / volumeSize > 60) continue;
            std::vector<uint8_t> joined;
            for (const std::vector<uint8_t>& v : unqbz::writer::splitIntoVolumes(s.bytes, volumeSize))
                joined.insert(joined.end(), v.begin(), v.end());
            unqbz::writer::writeFile((dir / (s.name + "-volumes-" + std::to_string(volumeSize) + ".qbz")).string(), joined);
        }
    }
    return 0;
}
