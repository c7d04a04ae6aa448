// Writes writer-made solid streams for fuzz_pipeline into the folder argv[1]:
// two configuration bytes (model level, data check method, block size, block
// check method, threads and blocks in flight), then the stream. Many blocks
// of every sub-block type at every level, long-range matches across blocks,
// every block check method, and a block large enough to share its inverse
// BWT out.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_samples.h"
#include "writer/codec/solid_writer.h"
#include "seed_file.h"

namespace {

using unqbz::writer::BlockRecipe;
using unqbz::writer::ChunkOptions;
using unqbz::writer::SolidStreamWriter;
using unqbz::writer::SubBlockRecipe;

struct Config {
    uint32_t level = 0;
    uint32_t dataCheck = 0;
    bool largeBlocks = false;
    uint32_t blockCheck = 0;
    uint32_t threads = 2;  // 2 to 5
    uint32_t shape = 0;    // 0 to 7
};

void writeSeed(const std::filesystem::path& dir, const std::string& name, const Config& c,
               const std::vector<uint8_t>& stream) {
    const auto first = static_cast<uint8_t>(c.level | (c.dataCheck << 2) | (c.largeBlocks ? 0x20 : 0));
    const auto second = static_cast<uint8_t>(c.blockCheck | ((c.threads - 2) << 3) | (c.shape << 5));
    writeSeedFile(dir / name, {first, second}, {stream});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto a = archive_samples::words(1500, 1), b = archive_samples::words(700, 2);
    uint32_t variant = 0;
    for (uint32_t level = 0; level < 3; ++level) {
        // Every sub-block type, a block of each feature after the other, so
        // that several decode side by side; without a data check, so that
        // changes reach the decoders.
        {
            Config c{level, 0, false, level == 1 ? 2u : 0u, 2 + level, variant++ % 8};
            SolidStreamWriter w(0, level, c.dataCheck, c.blockCheck);
            for (const std::string& feature : archive_samples::kFeatures)
                for (const BlockRecipe& block : archive_samples::featureBlocks(level, feature)) w.addBlock(block);
            writeSeed(dir, "features-" + std::to_string(level), c, w.finish());
        }
        for (uint32_t blockCheck : {0u, 2u, 3u, 5u, 7u}) {
            Config c{level, blockCheck == 0 ? 0u : 2u, false, blockCheck, 2 + variant % 4, variant % 8};
            ++variant;
            SolidStreamWriter w(0, level, c.dataCheck, c.blockCheck);
            w.addBlock({{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b).withRing(0, 20), SubBlockRecipe::lzp(a)}});
            w.addBlock({{SubBlockRecipe::lzp(b)}, 1, 0, true, {1, 2, 3}});
            for (uint32_t k = 0; k < 5; ++k)
                w.addBlock({{SubBlockRecipe::plain(archive_samples::words(900 + 300 * k, 10 + k)),
                             SubBlockRecipe::stored(b)},
                            k % 3, k, k == 2});
            writeSeed(dir, "blocks-" + std::to_string(level) + "-" + std::to_string(blockCheck), c, w.finish());
        }
    }
    // A block large enough to share its inverse BWT out, then one that
    // matches against it through the history.
    {
        Config c{2, 0, true, 2, 5, 6};
        SolidStreamWriter w(3, 2, c.dataCheck, c.blockCheck);
        const std::vector<uint8_t> data = archive_samples::words(2'150'000, 30);
        ChunkOptions options;
        options.subBlockBytes = 700000;
        w.addBytes(data, options);
        options.longRange = {unqbz::writer::LongRangeUse::whereFound, false, 4};
        w.addBytes(std::vector<uint8_t>(data.begin() + 5000, data.begin() + 45000), options);
        writeSeed(dir, "large", c, w.finish());
    }
    writeSeed(dir, "empty", {}, SolidStreamWriter(0, 0, 0, 0).finish());
    return 0;
}
