// Writes encoder-made inputs for fuzz_image into the folder argv[1]: width
// (2 bytes, little-endian), then the coded image.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_data.h"
#include "seed_file.h"
#include "writer/transforms/image_encoder.h"

// Encodes generated pictures of several widths and saves each behind the width its encoder was
// given, so prefix and coded data agree. Width 333 (0x014D) is stored as 4D 01.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (uint32_t width : {2u, 5u, 64u, 333u, 4095u}) {
        // The second argument shrinks as the width grows: 1000 for width 2, 31 for 64. For 4095
        // the integer division gives 0, which the maximum lifts to 3.
        const std::vector<uint8_t> image = picture(width, std::max(3u, 6000 / (3 * width)));
        writeSeedFile(dir / ("picture-" + std::to_string(width)), {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8)},
                      {unqbz::writer::encodeImage(image, width)});
    }
    const std::vector<uint8_t> tiny = picture(4, 3);
    writeSeedFile(dir / "tiny", {4, 0}, {unqbz::writer::encodeImage(tiny, 4)});
    return 0;
}
