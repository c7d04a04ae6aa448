// Writes writer-made archives for fuzz_library into the folder argv[1]: plain,
// encrypted with the password "pw" under a named and a hidden cipher, and one
// whose salt lets a second cipher pass the password check as well.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/crypto/archive_encryption.h"

namespace {

using namespace unqbz;
using namespace unqbz::writer;

// Builds one small archive in memory and saves it as it is and under three encryptions, so these
// seeds differ in their sealing and not in their content. The plain bytes are the header and
// directory followed by the finished solid stream. main takes its encryption options from a seeded
// helper and, for the last file, tries salts until one suits.
std::vector<uint8_t> plainArchive() {
    std::mt19937 rng(7);
    std::vector<uint8_t> a(900), b(300);
    for (auto& x : a) x = static_cast<uint8_t>("abc de\n"[rng() % 7]);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    ArchiveLayout layout;
    layout.blockSizeCode = 0;
    layout.modelLevel = 0;
    // Order and sizes must match the bytes given to the stream: 900 of a, none for the empty
    // entry, then 300 of b, 1200 in all.
    layout.entries = {{"a.txt", 0, 0x3A5C7BE9, a.size()}, {"empty", 1, 0x3A5C7BE9, 0}, {"dir/b", 0, 0x3A5C7BE9, b.size()}};
    // The stream takes its block size, level and check methods from the layout, so that the header
    // describes the data that follows it.
    SolidStreamWriter stream(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod, layout.blockCheckMethod);
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    stream.addBytes(all);
    std::vector<uint8_t> bytes = writeHeaderAndDirectory(layout);
    const std::vector<uint8_t> tail = stream.finish();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

EncryptionOptions sealing(CipherId cipher, bool hidden, uint32_t seed) {
    EncryptionOptions o;
    o.cipher = cipher;
    o.hidden = hidden;
    o.password = "pw";
    std::mt19937 rng(seed);
    // The salt depends on the seed alone, so main can search for a fitting salt by counting seeds
    // upwards.
    for (auto& x : o.salt) x = static_cast<uint8_t>(rng());
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> plain = plainArchive();
    writeFile((dir / "plain.qbz").string(), plain);
    writeFile((dir / "aes.qbz").string(), encryptArchive(plain, sealing(CipherId::aes, false, 1)));
    EncryptionOptions hidden = sealing(CipherId::twofish, true, 2);
    randomiseSalt(hidden);  // only the right cipher passes
    writeFile((dir / "hidden.qbz").string(), encryptArchive(plain, hidden));
    // The search has no upper bound: it ends at the first salt that more than one cipher passes.
    // The options that were tested are the ones used to encrypt, so the archive keeps that salt.
    for (uint32_t seed = 1;; ++seed) {
        const EncryptionOptions decoyed = sealing(CipherId::serpent, true, seed);
        if (ciphersPassingCheck(decoyed).size() > 1) {
            writeFile((dir / "decoy.qbz").string(), encryptArchive(plain, decoyed));
            break;
        }
    }
    return 0;
}
