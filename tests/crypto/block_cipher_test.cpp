// The six ciphers against published test vectors in the archive's byte
// conventions, and their chained mode against the library's own CBC.
#include "crypto/block_cipher.h"

#include <gtest/gtest.h>

#include <botan/cipher_mode.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace unqbz {
namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> reversed(std::vector<uint8_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

std::unique_ptr<BlockCipher> keyed(CipherId id, const std::vector<uint8_t>& key) {
    auto c = createCipher(id);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(c->setKey(key), 0);
    return c;
}

const CipherId kAll[] = {CipherId::aes,       CipherId::blowfish, CipherId::cast128,
                         CipherId::tripleDes, CipherId::serpent,  CipherId::twofish};

struct Vector {
    const char* name;
    CipherId id;
    std::vector<uint8_t> key, plain, cipher;  // whole 16-byte units
};

std::vector<Vector> vectors() {
    // The 8-byte ciphers see a unit as two blocks; here both halves come from
    // published vectors under the same key.
    const std::string desPlain = "54686520717566636B2062726F776E20666F78206A756D70666F78206A756D70";  // "The qufck brown fox jump"
    const std::string desCipher = "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B90068D5C05DD9B6B900";
    return {
        // FIPS 197, appendix C.3.
        {"aes256", CipherId::aes, fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         fromHex("00112233445566778899aabbccddeeff"), fromHex("8ea2b7ca516745bfeafc49904b496089")},
        // Schneier's Blowfish vector (key FEDCBA9876543210); the key bytes are
        // used cyclically, so four copies make the same 32-byte key.
        {"blowfish", CipherId::blowfish,
         fromHex("FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210"),
         fromHex("0123456789ABCDEF0123456789ABCDEF"), fromHex("0ACEAB0FC6A0A28D0ACEAB0FC6A0A28D")},
        // RFC 2144, B.1, 128-bit key.
        {"cast128", CipherId::cast128, fromHex("0123456712345678234567893456789A"),
         fromHex("0123456789ABCDEF0123456789ABCDEF"), fromHex("238B4FE5847E44B2238B4FE5847E44B2")},
        // NIST SP 800-67, the three-key example (the third block twice).
        {"tripleDes", CipherId::tripleDes, fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"), fromHex(desPlain),
         fromHex(desCipher)},
        // NESSIE Serpent-256 set 1 vector 0 (little-endian convention), with
        // key, plaintext and ciphertext reversed into the big-endian one.
        {"serpent", CipherId::serpent,
         reversed(fromHex("8000000000000000000000000000000000000000000000000000000000000000")),
         reversed(fromHex("00000000000000000000000000000000")), reversed(fromHex("A223AA1288463C0E2BE38EBD825616C0"))},
        // The Twofish paper: 256-bit keys.
        {"twofish", CipherId::twofish, fromHex("0000000000000000000000000000000000000000000000000000000000000000"),
         fromHex("00000000000000000000000000000000"), fromHex("57FF739D4DC92C1BD7FC01700CC8216F")},
        {"twofish2", CipherId::twofish, fromHex("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF"),
         fromHex("00000000000000000000000000000000"), fromHex("37527BE0052334B89F0CFCCAE87CFA20")},
    };
}

TEST(BlockCipher, PublishedVectorsInTheArchiveConventions) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        auto c = keyed(v.id, v.key);
        std::vector<uint8_t> data = v.plain;
        c->encryptBlocks(data.data(), data.size() / 16);
        EXPECT_EQ(data, v.cipher);
        c->decryptBlocks(data.data(), data.size() / 16);
        EXPECT_EQ(data, v.plain);
    }
}

TEST(BlockCipher, NamesAndKeyLengths) {
    EXPECT_STREQ(cipherName(0), "none");
    EXPECT_STREQ(cipherName(5), "Serpent");
    EXPECT_STREQ(cipherName(7), "Unknown");
    EXPECT_STREQ(cipherName(99), "Unknown");
    const uint32_t lengths[] = {32, 32, 16, 24, 32, 32};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(keyLength(kAll[i]), lengths[i]);
    EXPECT_EQ(keyLength(CipherId::none), 0u);
    EXPECT_EQ(keyLength(CipherId::hidden), 0u);
    for (uint32_t id : {0u, 7u, 8u}) EXPECT_EQ(createCipher(static_cast<CipherId>(id)), nullptr) << id;
}

TEST(BlockCipher, OnlyTheDerivedKeyLengthIsAccepted) {
    for (CipherId id : kAll) {
        auto c = createCipher(id);
        const size_t n = keyLength(id);
        for (size_t wrong : {size_t{0}, size_t{1}, n - 1, n + 1}) {
            std::vector<uint8_t> key(wrong, 0x5A);
            EXPECT_NE(c->setKey(key), 0) << cipherName(static_cast<uint32_t>(id)) << " " << wrong;
        }
        std::vector<uint8_t> key(n, 0x5A);
        EXPECT_EQ(c->setKey(key), 0);
    }
}

// The library's CBC over the cipher's own block size, started from the
// chain's first bytes: what the chained mode must equal. Serpent's reversed
// byte order is outside the library's mode, so it is checked against chaining
// written out unit by unit.
std::vector<uint8_t> referenceCbc(CipherId id, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                  std::vector<uint8_t> data) {
    if (id == CipherId::serpent) {
        auto c = keyed(id, key);
        std::vector<uint8_t> previous(iv.begin(), iv.end());
        for (size_t at = 0; at < data.size(); at += 16) {
            for (size_t i = 0; i < 16; ++i) data[at + i] ^= previous[i];
            c->encryptBlocks(data.data() + at, 1);
            previous.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + 16));
        }
        return data;
    }
    const char* names[] = {"", "AES-256", "Blowfish", "CAST-128", "TripleDES", "", "Twofish"};
    auto mode = Botan::Cipher_Mode::create_or_throw(std::string(names[static_cast<uint32_t>(id)]) + "/CBC/NoPadding",
                                                    Botan::ENCRYPTION);
    mode->set_key(key);
    mode->start(iv.data(), mode->default_nonce_length());
    Botan::secure_vector<uint8_t> buffer(data.begin(), data.end());
    mode->finish(buffer);
    return {buffer.begin(), buffer.end()};
}

TEST(BlockCipher, ChainedModeIsCbcOverTheCiphersOwnBlocks) {
    const std::vector<uint8_t> plain = randomBytes(16 * 700, 1);  // more than one of the decrypter's pieces
    for (CipherId id : kAll) {
        SCOPED_TRACE(cipherName(static_cast<uint32_t>(id)));
        const std::vector<uint8_t> key = randomBytes(keyLength(id), 2);
        const std::vector<uint8_t> iv = randomBytes(16, 3);
        auto c = keyed(id, key);
        c->setChain(std::span<const uint8_t, 16>(iv.data(), 16));
        std::vector<uint8_t> data = plain;
        c->encryptChained(data.data(), 300);
        c->encryptChained(data.data() + 16 * 300, 400);
        const std::vector<uint8_t> iv8(iv.begin(), iv.begin() + static_cast<std::ptrdiff_t>(c->blockBytes()));
        EXPECT_EQ(data, referenceCbc(id, key, iv8, plain));

        // Decryption in one call, unit by unit, or in uneven runs: the same.
        c->setChain(std::span<const uint8_t, 16>(iv.data(), 16));
        std::vector<uint8_t> once = data;
        c->decryptChained(once.data(), once.size() / 16);
        EXPECT_EQ(once, plain);
        c->setChain(std::span<const uint8_t, 16>(iv.data(), 16));
        std::vector<uint8_t> pieces = data;
        for (size_t at = 0, run = 1; at < pieces.size(); at += 16 * run, run = run % 300 + 7)
            c->decryptChained(pieces.data() + at, std::min(run, (pieces.size() - at) / 16));
        EXPECT_EQ(pieces, plain);
    }
}

TEST(BlockCipher, EightByteCiphersIgnoreTheChainsSecondHalf) {
    const std::vector<uint8_t> data = randomBytes(64, 4);
    for (CipherId id : {CipherId::blowfish, CipherId::cast128, CipherId::tripleDes}) {
        SCOPED_TRACE(cipherName(static_cast<uint32_t>(id)));
        auto c = keyed(id, randomBytes(keyLength(id), 5));
        std::vector<uint8_t> results[2];
        for (int variant = 0; variant < 2; ++variant) {
            std::vector<uint8_t> chain = randomBytes(16, 6);
            if (variant == 1)
                for (size_t i = 8; i < 16; ++i) chain[i] ^= 0xFF;
            c->setChain(std::span<const uint8_t, 16>(chain.data(), 16));
            results[variant] = data;
            c->decryptChained(results[variant].data(), 4);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

TEST(BlockCipher, SetKeyClearsTheChain) {
    auto c = createCipher(CipherId::aes);
    std::vector<uint8_t> key(32, 1);
    ASSERT_EQ(c->setKey(key), 0);
    std::vector<uint8_t> chain(16, 0xEE);
    c->setChain(std::span<const uint8_t, 16>(chain.data(), 16));
    ASSERT_EQ(c->setKey(key), 0);
    EXPECT_EQ(c->chain(), BlockCipher::Unit{});
}

}  // namespace
}  // namespace unqbz
