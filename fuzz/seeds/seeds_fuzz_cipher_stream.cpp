// Writes writer-made ciphertext for fuzz_cipher_stream into the folder
// argv[1]: cipher, inner read limit and read pattern, then key, chain and
// the chained encryption of some text.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crypto/block_cipher.h"
#include "seed_file.h"

using namespace unqbz;

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::mt19937 gen(1);
    for (uint32_t id = 1; id <= 6; ++id) {
        for (uint32_t units : {1u, 3u, 70u, 260u}) {
            const auto cipherId = static_cast<CipherId>(id);
            std::vector<uint8_t> key(keyLength(cipherId)), chain(16), text(16 * units);
            for (auto& b : key) b = static_cast<uint8_t>(gen());
            for (auto& b : chain) b = static_cast<uint8_t>(gen());
            for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("sealed text, "[i % 13]);
            auto cipher = createCipher(cipherId);
            cipher->setKey(key);
            cipher->setChain(std::span<const uint8_t, 16>(chain.data(), 16));
            cipher->encryptChained(text.data(), units);
            const auto limit = static_cast<uint8_t>(gen());
            std::vector<uint8_t> cut = text;
            if (units > 1) cut.resize(cut.size() - 5);  // a cut last unit
            writeSeedFile(dir / ("c" + std::to_string(id) + "-" + std::to_string(units)),
                          {static_cast<uint8_t>(id - 1), limit, static_cast<uint8_t>(gen())}, {key, chain, cut});
        }
    }
    return 0;
}
