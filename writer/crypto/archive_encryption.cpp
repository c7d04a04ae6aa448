#include "writer/crypto/archive_encryption.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "crypto/key_derivation.h"

namespace unqbz::writer {

void randomiseSalt(EncryptionOptions& options) {
    std::random_device device;
    for (auto& b : options.salt) b = static_cast<uint8_t>(device());
    for (auto& b : options.checkFiller) b = static_cast<uint8_t>(device());
}

std::vector<uint8_t> encryptArchive(std::span<const uint8_t> plain, const EncryptionOptions& options) {
    constexpr size_t kSignatureBytes = 5;
    constexpr size_t kUnit = BlockCipher::kUnitBytes;
    if (plain.size() < kSignatureBytes) throw std::invalid_argument("an archive starts with its 5-byte signature");
    if (options.password.empty()) throw std::invalid_argument("an encrypted archive needs a password");
    std::unique_ptr<BlockCipher> cipher = createCipher(options.cipher);
    if (!cipher) throw std::invalid_argument("cipher outside 1..6");

    std::vector<uint8_t> key(keyLength(options.cipher));
    if (deriveKey(options.password, options.salt, key, options.cipher) != KeyDerivation::ok || cipher->setKey(key) != 0)
        throw std::invalid_argument("the key cannot be derived");

    // The check block and the archive's rest form one chained ciphertext
    // that starts from the salt; the last unit is padded with zeros.
    const size_t rest = plain.size() - kSignatureBytes;
    std::vector<uint8_t> body((kUnit + rest + kUnit - 1) / kUnit * kUnit, 0);
    std::copy(options.checkFiller.begin(), options.checkFiller.end(), body.begin());
    body[kUnit - 1] = checkValue(options.password, *cipher);
    std::copy(plain.begin() + kSignatureBytes, plain.end(), body.begin() + kUnit);
    cipher->setChain(options.salt);
    cipher->encryptChained(body.data(), body.size() / kUnit);

    std::vector<uint8_t> out(kSignatureBytes + options.salt.size() + body.size());
    std::copy_n(plain.begin(), kSignatureBytes, out.begin());
    out[4] = static_cast<uint8_t>((out[4] & ~7u) | (options.hidden ? 7u : static_cast<uint32_t>(options.cipher)));
    std::copy(options.salt.begin(), options.salt.end(), out.begin() + kSignatureBytes);
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(kSignatureBytes + options.salt.size()));
    return out;
}

}  // namespace unqbz::writer
