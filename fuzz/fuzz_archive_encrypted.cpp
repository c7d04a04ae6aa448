// A whole encrypted archive through the reader, with the right password, so
// the fuzzer's changes reach the directory and the blocks behind the cipher:
// the input is the plain archive, which the harness encrypts (as the writer
// does, under a fixed password and salt) before the reader sees it.
// Byte 0: bits 0-2 the cipher (1 + value mod 6), bit 3 the signature does not
// name it (all six are tried), bit 4 split into volumes of 6 + 64 x byte 1
// bytes, bit 5 cut the last 1 + (byte 1 mod 16) bytes of the ciphertext,
// bit 6 a wrong password; byte 1 the parameter; then the plain archive
// (signature first; its cipher bits are replaced).
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive_harness.h"
#include "crypto/block_cipher.h"
#include "crypto/key_derivation.h"
#include "writer/crypto/archive_encryption.h"
#include "writer/stream/volume_writer.h"

namespace {

using unqbz::BlockCipher;
using unqbz::CipherId;

constexpr const char* kPassword = "fuzz password";
constexpr size_t kSignatureBytes = 5;
constexpr size_t kMaxVolumes = 64;

// Per cipher: the keyed cipher and the salt and check block the encrypted
// archive starts with. Made once per process (each key costs thousands of
// hash rounds); the salt is one under which only this cipher passes the
// password check, so that trying all six finds it whatever the order.
struct Sealer {
    unqbz::writer::EncryptionOptions options;
    std::unique_ptr<BlockCipher> cipher;
    BlockCipher::Unit check;  // the check block before encryption
};

const std::array<Sealer, 6>& sealers() {
    static const std::array<Sealer, 6> made = [] {
        std::array<Sealer, 6> s;
        for (uint32_t c = 0; c < 6; ++c) {
            Sealer& one = s[c];
            one.options.cipher = static_cast<CipherId>(c + 1);
            one.options.password = kPassword;
            one.options.hidden = true;
            for (uint8_t draw = 0; !unqbz::writer::onlyOneCipherMatches(one.options); ++draw)
                for (size_t i = 0; i < one.options.salt.size(); ++i) one.options.salt[i] = static_cast<uint8_t>(draw * 31 + i);
            one.cipher = unqbz::createCipher(one.options.cipher);
            std::vector<uint8_t> key(unqbz::keyLength(one.options.cipher));
            if (unqbz::deriveKey(kPassword, one.options.salt, key, one.options.cipher) != unqbz::KeyDerivation::ok ||
                one.cipher->setKey(key) != 0)
                __builtin_trap();
            std::copy(one.options.checkFiller.begin(), one.options.checkFiller.end(), one.check.begin());
            one.check[15] = unqbz::checkValue(kPassword, *one.cipher);
        }
        return s;
    }();
    return made;
}

// The plain archive encrypted as encryptArchive does it, by the cached cipher:
// the check block and the rest of the archive in one chain from the salt.
std::vector<uint8_t> encrypt(std::span<const uint8_t> plain, const Sealer& sealer, bool hidden) {
    constexpr size_t kUnit = BlockCipher::kUnitBytes;
    std::vector<uint8_t> out(plain.begin(), plain.begin() + kSignatureBytes);
    out[4] = static_cast<uint8_t>((out[4] & ~7u) | (hidden ? 7u : static_cast<uint32_t>(sealer.options.cipher)));
    out.insert(out.end(), sealer.options.salt.begin(), sealer.options.salt.end());
    const size_t rest = plain.size() - kSignatureBytes;
    std::vector<uint8_t> body(kUnit + (rest + kUnit - 1) / kUnit * kUnit, 0);
    std::copy(sealer.check.begin(), sealer.check.end(), body.begin());
    std::copy(plain.begin() + kSignatureBytes, plain.end(), body.begin() + kUnit);
    sealer.cipher->setChain(sealer.options.salt);
    sealer.cipher->encryptChained(body.data(), body.size() / kUnit);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + kSignatureBytes) return 0;
    const uint8_t flags = data[0], parameter = data[1];
    const Sealer& sealer = sealers()[(flags & 7) % 6];
    std::vector<uint8_t> archive = encrypt(std::span(data + 2, size - 2), sealer, (flags & 8) != 0);
    if ((flags & 0x20) != 0) archive.resize(archive.size() - std::min<size_t>(archive.size(), 1 + parameter % 16));

    std::vector<std::vector<uint8_t>> volumes;
    if ((flags & 0x10) != 0 && archive.size() >= kSignatureBytes) {
        const size_t wanted = 6 + size_t{parameter} * 64;
        const size_t fewest = archive.size() / kMaxVolumes + kSignatureBytes + 1;
        volumes = unqbz::writer::splitIntoVolumes(archive, static_cast<uint32_t>(std::max(wanted, fewest)));
    } else {
        volumes.push_back(std::move(archive));
    }
    fuzzing::ScratchFolder::get().writeVolumes(std::vector<std::span<const uint8_t>>(volumes.begin(), volumes.end()));
    // Each command derives the key again: v decodes every input, the
    // length's parity adds t or x.
    using unqbz::Command;
    fuzzing::runArchive({Command::verify, size % 2 == 0 ? Command::test : Command::extract},
                        std::string((flags & 0x40) != 0 ? "wrong password" : kPassword));
    return 0;
}
