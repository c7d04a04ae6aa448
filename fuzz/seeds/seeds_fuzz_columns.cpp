// Writes encoder-made inputs for fuzz_columns into the folder argv[1]: form,
// parameter, then the coded bytes.
#include <filesystem>
#include <string>
#include <vector>

#include "sample_data.h"
#include "seed_file.h"
#include "writer/transforms/columns_encoder.h"

// Feeds generated tables and byte runs to the writer's encoders and saves the results behind a
// form and a parameter byte. Forms 0, 1 and 2 go with the column, run-length and fixed-layout
// encoders; form 5 reuses the fixed-layout bytes. The runs come first because the mixed layout
// borrows their start.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (uint32_t width : {2u, 13u, 181u}) {
        const std::vector<uint8_t> table = records(width, 20000 / width);
        writeSeedFile(dir / ("columns-" + std::to_string(width)), {0, static_cast<uint8_t>(width)},
                      {unqbz::writer::encodeColumns(table, width)});
    }
    std::vector<uint8_t> runs;
    // Run i has 1 + (i * 37) % 600 bytes of value i % 3: 1 zero, 38 ones, 75 twos and so on. The
    // last run may carry the total past 30000.
    for (uint32_t i = 0; runs.size() < 30000; ++i) runs.insert(runs.end(), 1 + (i * 37) % 600, static_cast<uint8_t>(i % 3));
    writeSeedFile(dir / "runs", {1, 0xFF}, {unqbz::writer::encodeRunLength(runs)});
    writeSeedFile(dir / "runs-short-room", {1, 1}, {unqbz::writer::encodeRunLength(runs)});
    std::vector<uint8_t> layout = records(13, 2000);
    layout.insert(layout.end(), runs.begin(), runs.begin() + 3000);
    // The encoder may return no value, and then none of the three fixed seeds is written.
    if (const auto coded = unqbz::writer::encodeFixedLayout(layout)) {
        writeSeedFile(dir / "fixed", {2, 0xFF}, {*coded});
        writeSeedFile(dir / "fixed-tight-scratch", {2, 6}, {*coded});
        writeSeedFile(dir / "fixed-tight-output", {5, 6}, {*coded});
    }
    return 0;
}
