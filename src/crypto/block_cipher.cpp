/*
 * Encrypts and decrypts runs of 16-byte units in place on top of Botan's ciphers, either chained
 * or with each block on its own. createCipher makes the object, setKey comes next because it
 * zeroes the chain, and setChain then loads the starting value. The chained calls leave the last
 * ciphertext block in chain_, so a long run may be split over several calls. All data reaches the
 * library through cipherBlocks, which hides Serpent's reversed byte order from the chaining code.
 */
#include "crypto/block_cipher.h"

#include <algorithm>
#include <cstring>

#include <botan/block_cipher.h>

#include "platform/secret_memory.h"

namespace unqbz {

namespace {

constexpr const char* kNames[8] = {"none",       "AES/Rijndael", "Blowfish", "CAST-128",
                                   "triple-DES", "Serpent",      "Twofish",  "Unknown"};

// The library's names of the six ciphers, by id.
constexpr const char* kAlgorithms[7] = {nullptr, "AES-256", "Blowfish", "CAST-128", "TripleDES", "Serpent", "Twofish"};

// Decryption works through the data in pieces of this many bytes, so the
// library can run several blocks side by side while the ciphertext each
// block chains on is still at hand.
constexpr size_t kChunkBytes = 4096;

void reverseEachUnit(uint8_t* data, size_t units) {
    for (size_t u = 0; u < units; ++u) std::reverse(data + u * BlockCipher::kUnitBytes, data + (u + 1) * BlockCipher::kUnitBytes);
}

void xorInto(uint8_t* target, const uint8_t* value, size_t n) {
    for (size_t i = 0; i < n; ++i) target[i] ^= value[i];
}

}  // namespace

const char* cipherName(uint32_t id) { return kNames[std::min<uint32_t>(id, 7)]; }

uint32_t keyLength(CipherId id) {
    switch (id) {
        case CipherId::aes:
        case CipherId::blowfish:
        case CipherId::serpent:
        case CipherId::twofish: return 32;
        case CipherId::cast128: return 16;
        case CipherId::tripleDes: return 24;
        default: return 0;
    }
}

// The block size is read from the member because the parameter has been moved from by then; this
// relies on cipher_ being declared before blockBytes_. The pointer must not be null.
BlockCipher::BlockCipher(CipherId id, std::unique_ptr<Botan::BlockCipher> cipher)
    : id_(id),
      cipher_(std::move(cipher)),
      blockBytes_(cipher_->block_size()),
      reversed_(id == CipherId::serpent),
      saved_(kChunkBytes) {}

BlockCipher::~BlockCipher() = default;

int BlockCipher::setKey(std::span<const uint8_t> key) {
    if (key.size() != keyLength(id_)) return 1;
    chain_.fill(0);
    if (!reversed_) {
        cipher_->set_key(key.data(), key.size());
        return 0;
    }
    // Only Serpent gets here, and its key is 32 bytes, so the reversed copy fills the array
    // exactly. It is wiped once the library has taken the key.
    std::array<uint8_t, 32> turned{};
    std::reverse_copy(key.begin(), key.end(), turned.begin());
    cipher_->set_key(turned.data(), key.size());
    platform::scrubMemory(turned.data(), turned.size());
    return 0;
}

void BlockCipher::setChain(std::span<const uint8_t, kUnitBytes> value) { std::copy(value.begin(), value.end(), chain_.begin()); }

void BlockCipher::cipherBlocks(uint8_t* data, size_t blocks, bool encrypt) {
    if (blocks == 0) return;
    // A block count can serve as a unit count here because Serpent, the one reversed cipher, has
    // blocks of exactly one unit.
    if (reversed_) reverseEachUnit(data, blocks);
    if (encrypt) cipher_->encrypt_n(data, data, blocks);
    else cipher_->decrypt_n(data, data, blocks);
    if (reversed_) reverseEachUnit(data, blocks);
}

// Three units are 48 bytes: 3 AES blocks, or 6 Blowfish blocks.
void BlockCipher::encryptBlocks(uint8_t* data, size_t units) { cipherBlocks(data, units * kUnitBytes / blockBytes_, true); }

void BlockCipher::decryptBlocks(uint8_t* data, size_t units) { cipherBlocks(data, units * kUnitBytes / blockBytes_, false); }

// Each block is mixed with the finished ciphertext before it, so blocks must go through the cipher
// one at a time.
void BlockCipher::encryptChained(uint8_t* data, size_t units) {
    const size_t b = blockBytes_;
    const uint8_t* previous = chain_.data();
    for (size_t at = 0; at < units * kUnitBytes; at += b) {
        xorInto(data + at, previous, b);
        cipherBlocks(data + at, 1, true);
        previous = data + at;
    }
    // With no units, previous still points at chain_ itself and there is nothing to carry over.
    if (units != 0) std::memcpy(chain_.data(), previous, b);
}

void BlockCipher::decryptChained(uint8_t* data, size_t units) {
    const size_t b = blockBytes_;
    for (size_t left = units * kUnitBytes; left != 0;) {
        const size_t n = std::min(left, kChunkBytes);
        // Decrypting in place destroys the ciphertext that the following blocks are XORed with, so
        // the piece is copied first. 300 units (4800 bytes) go as pieces of 4096 and 704 bytes.
        std::memcpy(saved_.data(), data, n);
        cipherBlocks(data, n / b, false);
        xorInto(data, chain_.data(), b);
        for (size_t at = b; at < n; at += b) xorInto(data + at, saved_.data() + at - b, b);
        std::memcpy(chain_.data(), saved_.data() + n - b, b);
        data += n;
        left -= n;
    }
}

std::unique_ptr<BlockCipher> createCipher(CipherId id) {
    const auto index = static_cast<uint32_t>(id);
    // Keeps the index inside kAlgorithms and off its null first entry; CipherId::hidden (7) also
    // ends here.
    if (index < 1 || index > 6) return nullptr;
    std::unique_ptr<Botan::BlockCipher> cipher = Botan::BlockCipher::create(kAlgorithms[index]);
    if (!cipher) return nullptr;
    return std::make_unique<BlockCipher>(id, std::move(cipher));
}

}  // namespace unqbz
