// Writes forward-transformed blocks for fuzz_inverse_bwt into the folder argv[1]:
// four bytes of primary (little-endian), then the last column.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "writer/codec/bwt.h"
#include "seed_file.h"

namespace {

// Runs fixed and generated texts through the forward transform and saves the primary index ahead
// of the last column. forwardBwt fills in primary through its reference argument, so it has to run
// before the prefix is built. One generator feeds the word blocks in turn, so changing a size or
// the order changes later blocks too.
void writeSeed(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& text) {
    uint32_t primary = 0;
    const std::vector<uint8_t> last = unqbz::writer::forwardBwt(text, primary);
    writeSeedFile(dir / name,
                  {static_cast<uint8_t>(primary & 0xFF), static_cast<uint8_t>((primary >> 8) & 0xFF),
                   static_cast<uint8_t>((primary >> 16) & 0xFF), static_cast<uint8_t>(primary >> 24)},
                  {last});
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    writeSeed(dir, "banana", text("banana"));
    writeSeed(dir, "abracadabra", text("abracadabra"));
    // Six copies of abc have just three distinct rotations among 18, which makes ties for the
    // sort.
    writeSeed(dir, "periodic", text("abcabcabcabcabcabc"));
    writeSeed(dir, "single", text("x"));
    std::mt19937 rng(1);
    for (size_t n : {64u, 1000u, 20000u}) {
        std::vector<uint8_t> t(n);
        // The literal has 20 characters, so % 20 leaves out its closing zero byte.
        for (auto& b : t) b = static_cast<uint8_t>("the quick brown fox "[rng() % 20]);
        writeSeed(dir, "words" + std::to_string(n), t);
    }
    return 0;
}
