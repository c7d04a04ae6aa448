// Key derivation, the password check value and the trial order of the
// hidden cipher. The derived keys themselves are pinned by the independent
// encrypted archives (tests/e2e/fixtures_test.cpp).
#include "crypto/key_derivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace unqbz {
namespace {

const std::array<uint8_t, 16> kSalt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5};

std::vector<uint8_t> keyOf(std::string_view password, CipherId id, size_t length,
                           const std::array<uint8_t, 16>& salt = kSalt) {
    std::vector<uint8_t> key(length);
    EXPECT_EQ(deriveKey(password, salt, key, id), KeyDerivation::ok);
    return key;
}

TEST(DeriveKey, EachCipherIdGetsItsOwnKey) {
    std::set<std::string> keys;
    for (uint32_t id = 0; id <= 7; ++id) {
        const std::vector<uint8_t> key = keyOf("same password", static_cast<CipherId>(id), 32);
        keys.insert(std::string(key.begin(), key.end()));
    }
    EXPECT_EQ(keys.size(), 8u);
}

TEST(DeriveKey, EveryInputCounts) {
    const std::vector<uint8_t> base = keyOf("password", CipherId::aes, 32);
    std::array<uint8_t, 16> salt = kSalt;
    salt[15] ^= 1;
    EXPECT_NE(keyOf("password", CipherId::aes, 32, salt), base);
    EXPECT_NE(keyOf("passworD", CipherId::aes, 32), base);
    // The same inputs give the same key; a shorter key is not a prefix of a
    // longer one once the hash changes (SHA-1 up to 20 bytes, SHA-256 above).
    EXPECT_EQ(keyOf("password", CipherId::aes, 32), base);
    const std::vector<uint8_t> k24 = keyOf("password", CipherId::aes, 24);
    EXPECT_TRUE(std::equal(k24.begin(), k24.end(), base.begin()));
    const std::vector<uint8_t> k16 = keyOf("password", CipherId::aes, 16);
    EXPECT_FALSE(std::equal(k16.begin(), k16.end(), base.begin()));
    EXPECT_EQ(keyOf("password", CipherId::aes, 20).size(), 20u);
}

TEST(DeriveKey, LongestPasswordIsUsedInFull) {
    // 384 characters: only the last one differs, which the shuffled expansion
    // may never reach but the final digest over the whole password does.
    std::string a(384, 'p'), b = a;
    b.back() = 'q';
    EXPECT_NE(keyOf(a, CipherId::serpent, 32), keyOf(b, CipherId::serpent, 32));
    EXPECT_NE(keyOf(a, CipherId::cast128, 16), keyOf(b, CipherId::cast128, 16));
    // One character fills the whole expansion and works like any other password.
    EXPECT_NE(keyOf("x", CipherId::aes, 32), keyOf("y", CipherId::aes, 32));
}

TEST(DeriveKey, RefusesEmptyPasswordsAndImpossibleLengths) {
    std::vector<uint8_t> key(32), none, tooLong(33);
    EXPECT_EQ(deriveKey("", kSalt, key, CipherId::aes), KeyDerivation::badInput);
    EXPECT_EQ(deriveKey("pw", kSalt, none, CipherId::aes), KeyDerivation::badInput);
    EXPECT_EQ(deriveKey("pw", kSalt, tooLong, CipherId::aes), KeyDerivation::badInput);
}

TEST(CheckValue, DependsOnTheWholePasswordAndTheKey) {
    const std::vector<uint8_t> key = keyOf("k", CipherId::twofish, 32);
    auto cipher = createCipher(CipherId::twofish);
    ASSERT_EQ(cipher->setKey(key), 0);
    // Passwords that differ only after their first 16 characters (beyond the
    // encrypted prefix) still differ in the hashed password.
    std::set<uint8_t> values;
    for (char last = 'a'; last <= 'h'; ++last) values.insert(checkValue(std::string(383, 'p') + last, *cipher));
    EXPECT_GT(values.size(), 1u);
    const uint8_t v = checkValue("password", *cipher);
    EXPECT_EQ(checkValue("password", *cipher), v);  // the cipher has no state between units
    std::set<uint8_t> byKey;
    for (uint8_t k = 0; k < 8; ++k) {
        std::vector<uint8_t> other(32, k);
        ASSERT_EQ(cipher->setKey(other), 0);
        byKey.insert(checkValue("password", *cipher));
    }
    EXPECT_GT(byKey.size(), 1u);
}

TEST(TrialOrder, IsAlwaysAPermutationOfTheSixCiphers) {
    std::set<std::array<CipherId, 6>> orders;
    for (uint32_t seconds : {0u, 1u, 1234567890u, 0xFFFFFFFFu}) {
        for (uint32_t step : {0u, 1u, 37u, 0x80000000u}) {
            uint32_t now = 0xFFFFFF00u;  // readings around the point where c2 turns negative
            auto clock = [&] { return now += step; };
            std::array<CipherId, 6> order = trialOrder(seconds, clock);
            std::array<CipherId, 6> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, (std::array<CipherId, 6>{CipherId::aes, CipherId::blowfish, CipherId::cast128,
                                                       CipherId::tripleDes, CipherId::serpent, CipherId::twofish}));
            orders.insert(order);
        }
    }
    EXPECT_GT(orders.size(), 4u);  // seed and clock both move the order
}

}  // namespace
}  // namespace unqbz
