// Writes writer-made archives for fuzz_archive into the folder argv[1].
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"

namespace {

using namespace unqbz::writer;

std::vector<uint8_t> text(size_t n, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "\n", "alphabet "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n)
        for (const char* w = words[rng() % 6]; *w && v.size() < n; ++w) v.push_back(static_cast<uint8_t>(*w));
    return v;
}

void archive(const std::filesystem::path& dir, const std::string& name, ArchiveLayout layout,
             const std::vector<BlockRecipe>& blocks) {
    SolidStreamWriter w(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod, layout.blockCheckMethod);
    uint64_t total = 0;
    for (const BlockRecipe& b : blocks) {
        std::vector<uint8_t> decoded = w.addBlock(b);
        total += decoded.size();
    }
    // The sizes: the first entries split the data, the last one takes the rest.
    uint64_t left = total;
    for (size_t i = 0; i + 1 < layout.entries.size(); ++i) {
        layout.entries[i].size = std::min<uint64_t>(left, layout.entries[i].size);
        left -= layout.entries[i].size;
    }
    layout.entries.back().size = left;
    std::vector<uint8_t> bytes = writeHeaderAndDirectory(layout);
    std::vector<uint8_t> stream = w.finish();
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    writeFile((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto a = text(1200, 1), b = text(500, 2);
    uint32_t methods[][2] = {{2, 7}, {1, 3}, {5, 0}, {4, 6}};
    for (uint32_t level = 0; level < 3; ++level)
        for (auto& m : methods) {
            ArchiveLayout layout;
            layout.modelLevel = level;
            layout.blockSizeCode = 0;
            layout.dataCheckMethod = m[0];
            layout.blockCheckMethod = m[1];
            layout.alphabet = level == 1 ? 1 : 0;
            layout.entries = {{"docs/a.txt", 1, 0x3A5C7BE9, 700}, {"empty", 0, 0x3A5C7BE9, 0}, {"b.bin", 0, 0x3A5C7BE9, 0}};
            std::string tag = std::to_string(level) + "-" + std::to_string(m[0]) + std::to_string(m[1]);
            archive(dir, "mixed-" + tag + ".qbz", layout,
                    {{{SubBlockRecipe::stored(a), SubBlockRecipe::plain(b).withRing(0, 20)}},
                     {{SubBlockRecipe::lzp(a)}, 1, 0, true},
                     {{SubBlockRecipe::plain(b), SubBlockRecipe::lzp(a)}, 2, 3, false}});
        }
    ArchiveLayout one;
    one.entries = {{"x", 0, 0, 1}};
    archive(dir, "tiny.qbz", one, {{{SubBlockRecipe::plain({0x41})}}});
    return 0;
}
