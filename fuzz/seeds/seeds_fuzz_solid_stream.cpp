// Writes writer-made solid streams for fuzz_solid_stream into the folder
// argv[1]: one configuration byte (model level, data check method, header
// only), then the stream. Every sub-block type at every level.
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
using unqbz::writer::SolidStreamWriter;
using unqbz::writer::SubBlockRecipe;

// The configuration byte repeats the level and method the stream was written with, so callers must
// pass the same pair to both. Level 2 with method 5 gives 22; the bits above stay clear.
void writeSeed(const std::filesystem::path& dir, const std::string& name, uint32_t level, uint32_t method,
               const std::vector<uint8_t>& stream) {
    writeSeedFile(dir / name, {static_cast<uint8_t>(level | (method << 2))}, {stream});
}

// Strings picked at random from seven short ones, some sharing a beginning, which leaves many
// repeats to find. The result has exactly n bytes, the last string being cut if need be, and the
// same seed gives the same text.
std::vector<uint8_t> text(size_t n, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "\n", "alphabet ", "{}"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        // The 7 must stay the number of entries in words.
        for (const char* w = words[rng() % 7]; *w && v.size() < n; ++w) v.push_back(static_cast<uint8_t>(*w));
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto a = text(1500, 1), b = text(700, 2);
    for (uint32_t level = 0; level < 3; ++level) {
        for (uint32_t method : {0u, 2u, 5u}) {
            // Level and method are both in the name, so the nine rounds do not overwrite each
            // other's files.
            const std::string tag = std::to_string(level) + "-" + std::to_string(method);
            {
                // Each stream needs its own writer: blocks go in by order of addBlock, and finish
                // gives the bytes.
                SolidStreamWriter w(0, level, method, 0);
                w.addBlock({{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b).withRing(0, 20), SubBlockRecipe::lzp(a)}});
                w.addBlock({{SubBlockRecipe::lzp(b)}, 1, 0, true, {1, 2, 3}});
                w.addBlock({{SubBlockRecipe::plain(a), SubBlockRecipe::stored(b)}, 2, 1, false});
                writeSeed(dir, "mixed-" + tag, level, method, w.finish());
            }
            {
                SolidStreamWriter w(0, level, method, 0);
                // A block of a single byte, the shortest content used here.
                w.addBlock({{SubBlockRecipe::plain({0x41})}});
                writeSeed(dir, "tiny-" + tag, level, method, w.finish());
            }
            if (level != 0) {
                // Later blocks repeat earlier ones as long-range matches.
                SolidStreamWriter w(0, level, method, 0);
                // Takes the bytes by value, so a and b stay whole for the blocks that use them
                // again.
                auto matched = [](std::vector<uint8_t> bytes, bool aligned) {
                    SubBlockRecipe sub = SubBlockRecipe::plain(std::move(bytes));
                    sub.longRange = {unqbz::writer::LongRangeUse::whereFound, aligned, 2};
                    return sub;
                };
                w.addBlock({{SubBlockRecipe::plain(a), SubBlockRecipe::lzp(b)}});
                w.addBlock({{matched(b, false), SubBlockRecipe::stored(a), matched(a, true)}});
                // New text beside a further copy of a, so one block holds both fresh and repeated
                // data.
                w.addBlock({{matched(text(2000, 3), true), matched(a, false)}});
                writeSeed(dir, "longrange-" + tag, level, method, w.finish());
            }
        }
    }
    // Blocks of every sub-block type, without a data check so that changes
    // reach the decoders.
    for (uint32_t level = 0; level < 3; ++level)
        for (const std::string& feature : archive_samples::kFeatures) {
            const std::vector<BlockRecipe> blocks = archive_samples::featureBlocks(level, feature);
            // A feature that yields no blocks at this level is left out rather than written as an
            // empty stream.
            if (blocks.empty()) continue;
            SolidStreamWriter w(0, level, 0, 0);
            for (const BlockRecipe& b : blocks) w.addBlock(b);
            writeSeed(dir, feature + "-" + std::to_string(level), level, 0, w.finish());
        }
    // A stream finished without a single block.
    writeSeed(dir, "empty", 0, 0, SolidStreamWriter(0, 0, 0, 0).finish());
    return 0;
}
