// The six block ciphers of encrypted archives in their chained mode, with the
// archive's byte conventions around the library's implementations.
//
//   std::unique_ptr<BlockCipher> c = createCipher(CipherId::aes);
//   c->setKey(key);          // keyLength(CipherId::aes) bytes
//   c->setChain(salt);       // the initialisation vector
//   c->decryptChained(data, units);
//
// A unit is 16 bytes. The ciphers with 8-byte blocks (Blowfish, CAST-128,
// triple DES) treat a unit as two blocks, each chained on the one before, so
// a run of units is plain chaining over the cipher's own blocks; they use
// only the first 8 bytes of the chain. Serpent takes key and blocks as
// big-endian numbers (byte 0 most significant), the reverse of the
// library's byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "stream/cipher_stream.h"

namespace Botan {
class BlockCipher;
}

namespace unqbz {

enum class CipherId : uint32_t {
    none = 0,
    aes = 1,
    blowfish = 2,
    cast128 = 3,
    tripleDes = 4,
    serpent = 5,
    twofish = 6,
    hidden = 7,  // the archive does not say which of 1..6; all are tried
};

// "none", "AES/Rijndael", ..., "Twofish", "Unknown" for 7 and above.
const char* cipherName(uint32_t id);
// Key bytes derived for a cipher: 32 for AES, Blowfish, Serpent and Twofish,
// 16 for CAST-128, 24 for triple DES, 0 for any other value.
uint32_t keyLength(CipherId id);

class BlockCipher final : public ChainedDecrypter {
public:
    static constexpr size_t kUnitBytes = ChainedDecrypter::kUnitBytes;
    using Unit = std::array<uint8_t, kUnitBytes>;

    BlockCipher(CipherId id, std::unique_ptr<Botan::BlockCipher> cipher);
    ~BlockCipher() override;
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    CipherId id() const { return id_; }
    // 8 or 16: the block size the chaining works on.
    size_t blockBytes() const { return blockBytes_; }

    // 0 on success; nonzero (the cipher stays unkeyed) for any length but
    // keyLength(id()). Clears the chain.
    int setKey(std::span<const uint8_t> key);
    void setChain(std::span<const uint8_t, kUnitBytes> value);
    const Unit& chain() const { return chain_; }

    // Chained mode over units * 16 bytes in place, continuing the chain.
    void encryptChained(uint8_t* data, size_t units);
    void decryptChained(uint8_t* data, size_t units) override;
    // Each unit on its own, without chaining.
    void encryptBlocks(uint8_t* data, size_t units);
    void decryptBlocks(uint8_t* data, size_t units);

private:
    // The library's cipher over whole blocks, with Serpent's reversal around it.
    void cipherBlocks(uint8_t* data, size_t blocks, bool encrypt);

    CipherId id_;
    std::unique_ptr<Botan::BlockCipher> cipher_;
    size_t blockBytes_;
    bool reversed_;          // Serpent: bytes of key and blocks reversed
    Unit chain_{};
    std::vector<uint8_t> saved_;  // ciphertext of the units being decrypted
};

// A new, unkeyed cipher for ids 1..6; nothing for any other id, or when the
// library lacks the algorithm.
std::unique_ptr<BlockCipher> createCipher(CipherId id);

}  // namespace unqbz
