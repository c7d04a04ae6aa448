/*
 * A password and salt are turned into a keyed cipher, which then encrypts a check block and the
 * archive's rest as one chain, while signature and salt stay readable in front. The same check
 * block, opened with each of the other ciphers, shows whether a reader could mistake one for the
 * right one. Salt and filler are therefore to be chosen after password, cipher and hidden are set,
 * and before encryptArchive is called.
 */
#include "writer/crypto/archive_encryption.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "crypto/key_derivation.h"

namespace unqbz::writer {

namespace {

constexpr CipherId kCiphers[6] = {CipherId::aes,       CipherId::blowfish, CipherId::cast128,
                                  CipherId::tripleDes, CipherId::serpent,  CipherId::twofish};

std::unique_ptr<BlockCipher> keyedCipher(const EncryptionOptions& options, CipherId id) {
    std::unique_ptr<BlockCipher> cipher = createCipher(id);
    if (!cipher) throw std::invalid_argument("cipher outside 1..6");
    std::vector<uint8_t> key(keyLength(id));
    if (deriveKey(options.password, options.salt, key, id) != KeyDerivation::ok || cipher->setKey(key) != 0)
        throw std::invalid_argument("the key cannot be derived");
    return cipher;
}

// The 16-byte check block before encryption.
BlockCipher::Unit checkBlockOf(const EncryptionOptions& options, BlockCipher& cipher) {
    BlockCipher::Unit block{};
    std::copy(options.checkFiller.begin(), options.checkFiller.end(), block.begin());
    // The check value needs a keyed cipher. Callers set the chain only after this, so encryption
    // starts from the salt whatever this call did with the cipher.
    block[15] = checkValue(options.password, cipher);
    return block;
}

}  // namespace

std::vector<CipherId> ciphersPassingCheck(const EncryptionOptions& options) {
    std::unique_ptr<BlockCipher> own = keyedCipher(options, options.cipher);
    BlockCipher::Unit sealed = checkBlockOf(options, *own);
    own->setChain(options.salt);
    own->encryptChained(sealed.data(), 1);
    std::vector<CipherId> passing;
    for (CipherId id : kCiphers) {
        // The sealing cipher passes by construction, so its key need not be derived a second time.
        if (id == options.cipher) {
            passing.push_back(id);
            continue;
        }
        std::unique_ptr<BlockCipher> cipher = keyedCipher(options, id);
        // Decryption works in place, so each candidate gets its own copy of the sealed block.
        BlockCipher::Unit opened = sealed;
        cipher->setChain(options.salt);
        cipher->decryptChained(opened.data(), 1);
        if (opened[15] == checkValue(options.password, *cipher)) passing.push_back(id);
    }
    return passing;
}

bool onlyOneCipherMatches(const EncryptionOptions& options) { return ciphersPassingCheck(options).size() == 1; }

void randomiseSalt(EncryptionOptions& options) {
    std::random_device device;
    // Each of the five other ciphers passes by chance about once in 256 draws, so roughly 2% of
    // draws are repeated. Without hidden, the first draw stands and no key is derived.
    do {
        for (auto& b : options.salt) b = static_cast<uint8_t>(device());
        for (auto& b : options.checkFiller) b = static_cast<uint8_t>(device());
    } while (options.hidden && !onlyOneCipherMatches(options));
}

void fixSalt(EncryptionOptions& options) {
    // Gives 3, 20, 37 and so on up to 241; the last one, 258, is cut to 2 by the cast.
    for (size_t i = 0; i < options.salt.size(); ++i) options.salt[i] = static_cast<uint8_t>(17 * i + 3);
    options.checkFiller.fill(0);
}

std::vector<uint8_t> encryptArchive(std::span<const uint8_t> plain, const EncryptionOptions& options) {
    constexpr size_t kSignatureBytes = 5;
    constexpr size_t kUnit = BlockCipher::kUnitBytes;
    if (plain.size() < kSignatureBytes) throw std::invalid_argument("an archive starts with its 5-byte signature");
    if (options.password.empty()) throw std::invalid_argument("an encrypted archive needs a password");
    std::unique_ptr<BlockCipher> cipher = keyedCipher(options, options.cipher);

    // The check block and the archive's rest form one chained ciphertext
    // that starts from the salt; the last unit is padded with zeros.
    const size_t rest = plain.size() - kSignatureBytes;
    // Rounds up to whole units: with rest = 20, (16 + 20 + 15) / 16 * 16 is 48, of which the last
    // 12 bytes stay zero. An empty rest still gives one unit for the check block.
    std::vector<uint8_t> body((kUnit + rest + kUnit - 1) / kUnit * kUnit, 0);
    const BlockCipher::Unit check = checkBlockOf(options, *cipher);
    std::copy(check.begin(), check.end(), body.begin());
    std::copy(plain.begin() + kSignatureBytes, plain.end(), body.begin() + kUnit);
    cipher->setChain(options.salt);
    cipher->encryptChained(body.data(), body.size() / kUnit);

    std::vector<uint8_t> out(kSignatureBytes + options.salt.size() + body.size());
    std::copy_n(plain.begin(), kSignatureBytes, out.begin());
    // Only the low three bits are replaced and the upper five are kept: cipher number 5 turns 0x30
    // into 0x35.
    out[4] = static_cast<uint8_t>((out[4] & ~7u) | (options.hidden ? 7u : static_cast<uint32_t>(options.cipher)));
    std::copy(options.salt.begin(), options.salt.end(), out.begin() + kSignatureBytes);
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(kSignatureBytes + options.salt.size()));
    return out;
}

}  // namespace unqbz::writer
