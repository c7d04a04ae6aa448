// Writes writer-made blocks for fuzz_block_decoder into the folder argv[1]:
// model level, header bit count (2 bytes, little-endian), header bytes, block.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/codec/block_writer.h"
#include "writer/transforms/text_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/x86_encoder.h"
#include "sample_data.h"
#include "seed_file.h"

namespace {

using unqbz::writer::BlockRecipe;
using unqbz::writer::SubBlockRecipe;

// Builds the block at the given level and stores its header bits apart from its input, as the
// target reads them.
void writeSeed(const std::filesystem::path& dir, const std::string& name, uint32_t level, const BlockRecipe& recipe) {
    const unqbz::writer::BuiltBlock built = unqbz::writer::buildBlock(recipe, level);
    // The bit count has two bytes in the seed file, so a recipe with a longer header produces no
    // file and no message. A count of 300 is written as 2C 01.
    if (built.headerBits.bitCount() > 0xFFFF) return;
    const uint32_t bits = built.headerBits.bitCount();
    writeSeedFile(dir / name, {static_cast<uint8_t>(level), static_cast<uint8_t>(bits & 0xFF), static_cast<uint8_t>(bits >> 8)},
                  {built.headerBits.bytes(), built.input});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> a(600), b(200, 0x7B);
    // Repeats "abcabd", but moves the letters up by one after every 128 bytes, so matches break at
    // those points. At i = 128 the pattern letter is 'c' and 'd' is stored.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>("abcabd"[i % 6] + (i >> 7));
    // One different byte interrupts the run of 0x7B, so the repeat has to start again after it.
    b[10] = 0xF0;
    // Three-byte records that every level's filter delta codes.
    std::vector<uint8_t> triples(12000);
    // Each record is its own number as a 16-bit little-endian counter, followed by that number
    // divided by 7. Record 256 is 0, 1, 36.
    for (size_t i = 0; i < triples.size(); ++i)
        triples[i] = static_cast<uint8_t>(i % 3 == 0 ? i / 3 : i % 3 == 1 ? i / 768 : i / 21);
    for (uint32_t level = 0; level < 3; ++level) {
        const std::string tag = std::to_string(level);
        writeSeed(dir, "stored-" + tag, level, {{SubBlockRecipe::stored(a)}});
        writeSeed(dir, "mixed-" + tag, level,
                  {{SubBlockRecipe::stored(a), SubBlockRecipe::lzp(a).withRing(0, 30), SubBlockRecipe::plain(b),
                    SubBlockRecipe::lzp(b).withRing(2, 100)}});
        // Forty sub-blocks of a single byte and then an empty one with a ring reference, which
        // exercises the handling of many tiny sub-blocks and of one without content.
        BlockRecipe many;
        for (int i = 0; i < 40; ++i) many.subBlocks.push_back(SubBlockRecipe::plain({static_cast<uint8_t>(i)}));
        many.subBlocks.push_back(SubBlockRecipe::plain({}).withRing(7, 1));
        writeSeed(dir, "many-" + tag, level, many);
        const std::string prose = "The Queen said that one of them was there,\nand the King was not.\n";
        writeSeed(dir, "text-" + tag, level,
                  {{unqbz::writer::textSubBlock({prose.begin(), prose.end()}, 0x54), SubBlockRecipe::plain(b),
                    unqbz::writer::textSubBlock({a.begin(), a.end()}, 0x04).withRing(0, 20)}});
        for (const bool lzp : {false, true})
            if (auto filtered = unqbz::writer::recordFilterRecipe(triples, level, lzp))
                writeSeed(dir, std::string("filtered-") + (lzp ? "lzp-" : "") + tag, level,
                          {{SubBlockRecipe::stored(a), std::move(*filtered)}});

        // The content depends on the build of this program, so these seeds can differ between
        // machines. If the executable cannot be read, the vector is empty and the min() below
        // keeps the piece empty too, instead of running past its end.
        const std::vector<uint8_t> code = ownExecutable();
        const std::vector<uint8_t> piece(code.begin(), code.begin() + std::min<size_t>(code.size(), 20000));
        // 19500 bytes of 13-byte records, then 3000 zeros. For the other recipes, the column count
        // 7 and the image width 50 must agree with the sample data they are given.
        std::vector<uint8_t> layout = records(13, 1500);
        layout.insert(layout.end(), 3000, 0);
        writeSeed(dir, "transforms-" + tag, level,
                  {{SubBlockRecipe::encoded(2, piece, unqbz::writer::x86Encoder()),
                    SubBlockRecipe::encoded(2, piece, unqbz::writer::x86Encoder(), true),
                    SubBlockRecipe::encoded(3, records(7, 300), unqbz::writer::columnsEncoder(7)),
                    SubBlockRecipe::encoded(3, layout, unqbz::writer::fixedLayoutEncoder()),
                    SubBlockRecipe::encoded(7, picture(50, 40), unqbz::writer::imageEncoder(50))}});
    }
    return 0;
}
