// Writes encoder-made inputs for fuzz_x86 into the folder argv[1].
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_data.h"
#include "seed_file.h"
#include "writer/transforms/x86_encoder.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> code = ownExecutable();
    for (size_t offset : {size_t{0}, size_t{4096}, code.size() / 2}) {
        for (size_t length : {size_t{512}, size_t{5000}, size_t{40000}}) {
            // Pieces reaching past the end are skipped, which also keeps the iterators below in
            // range. With 60000 bytes, offset 30000 and length 40000 give no file.
            if (offset + length > code.size()) continue;
            const std::vector<uint8_t> piece(code.begin() + offset, code.begin() + offset + length);
            writeSeedFile(dir / ("code-" + std::to_string(offset) + "-" + std::to_string(length)), {},
                          {unqbz::writer::encodeX86(piece)});
        }
    }
    // Candidates packed close together, for the history mask.
    std::vector<uint8_t> dense;
    // E8 and E9 are the x86 call and jump opcodes, each followed by a four-byte distance. Rounds
    // are only four or five bytes long, so candidates overlap: the first two give E8 E9 00 E8 42
    // and E8 01 00 FF.
    for (uint32_t i = 0; dense.size() < 2000; ++i) {
        dense.push_back(0xE8);
        if (i % 3 == 0) dense.push_back(0xE9);
        dense.push_back(static_cast<uint8_t>(i));
        dense.push_back(i % 5 == 0 ? 0xE8 : 0x00);
        dense.push_back(i % 7 == 0 ? 0x42 : 0xFF);
    }
    writeSeedFile(dir / "dense", {}, {unqbz::writer::encodeX86(dense)});
    return 0;
}
