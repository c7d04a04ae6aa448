/*
 * Derives an archive key from password and salt, computes the one-byte password check, and
 * shuffles the order in which unknown ciphers are tried. deriveKey and checkValue both take their
 * hash from createHashChecksum and run kDerivationRounds rounds. checkValue needs a cipher that
 * already has its key.
 */
#include "crypto/key_derivation.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "crypto/checksum.h"
#include "platform/secret_memory.h"

namespace unqbz {

namespace {

constexpr size_t kExpandedBytes = 767;  // the expanded password E
// The furthest window starts at 383 and is 384 bytes long, ending exactly at byte 767.
constexpr uint32_t kWindowStarts = 384; // E is hashed from an offset below this ...
constexpr uint32_t kWindowLengths = 385; // ... for a length below this, so it stays inside E
constexpr uint32_t kSaltPrefixes = 17;   // 0..16 salt bytes open each round

const uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The two clock readings are separate statements so that their order is fixed. Truncation matters
// for negative readings: -300 / 256 gives -1, where a shift would give -2.
uint32_t nextDraw(uint32_t s, const std::function<uint32_t()>& clockMs) {
    const uint32_t c1 = clockMs();
    const uint32_t c2 = clockMs();
    // c2 / 256 is a signed division that truncates towards zero.
    const auto c2Part = static_cast<uint32_t>(static_cast<int32_t>(c2) / 256);
    return 608431u * s + (s >> 21) + c1 + c2Part;
}

}  // namespace

KeyDerivation deriveKey(std::string_view password, std::span<const uint8_t, 16> salt, std::span<uint8_t> key,
                        CipherId id) {
    const size_t length = password.size();
    if (length == 0 || key.empty() || key.size() > 32) return KeyDerivation::badInput;
    std::unique_ptr<HashChecksum> hash;
    try {
        // The key is copied out of one digest, so the digest must be at least as long: SHA-1 gives
        // 20 bytes, enough for CAST-128's 16 but not for triple DES's 24.
        hash = createHashChecksum(key.size() > 20 ? static_cast<uint32_t>(CheckMethod::sha256)
                                                  : static_cast<uint32_t>(CheckMethod::sha1));
    } catch (...) {
        return KeyDerivation::noMemory;
    }
    if (!hash) return KeyDerivation::noMemory;
    const uint32_t digestLength = hash->digestLength();
    const uint8_t* p = bytesOf(password);

    platform::SecretArray<kExpandedBytes> expanded;
    platform::SecretArray<32> digest;
    uint8_t* e = expanded.bytes.data();
    uint8_t* t = digest.bytes.data();
    for (size_t i = 0; i < kExpandedBytes; ++i) e[i] = p[i % length];
    t[0] = static_cast<uint8_t>(static_cast<uint32_t>(id));

    // All counters are 32-bit and wrap.
    uint32_t a = static_cast<uint32_t>(length);
    uint32_t b = 0;
    // The round number counts down from 8192 and is part of the hashed data. For an 8-byte
    // password the first round has a = 8 and b = 0, so it hashes 8 salt bytes, the digest, the
    // bytes 0x20 0x00 and the first 8 bytes of E.
    for (uint32_t round = kDerivationRounds; round >= 1; --round) {
        hash->reset();
        hash->update(salt.data(), (a + b) % kSaltPrefixes);
        hash->update(t, digestLength);
        // The digest has been hashed by now, so its first two bytes can serve as scratch space;
        // finishInto then overwrites them.
        t[0] = static_cast<uint8_t>(round >> 8);
        t[1] = static_cast<uint8_t>(round & 0xFF);
        hash->update(t, 2);
        hash->update(e + b % kWindowStarts, a % kWindowLengths);
        hash->finishInto(t, digestLength);
        // Both updates need the old b. The new a and b pick the swap here and the salt prefix and
        // window of the next round, so any change in order yields a different key.
        const uint32_t oldB = b;
        a = a * oldB + t[0];
        b = (2 * oldB) ^ t[1];
        std::swap(e[b % kExpandedBytes], e[a % kExpandedBytes]);
    }
    hash->reset();
    hash->update(salt.data(), salt.size());
    hash->update(t, digestLength);
    hash->update(p, length);
    hash->finishInto(t, digestLength);
    std::copy_n(t, key.size(), key.begin());
    hash->reset();
    return KeyDerivation::ok;
}

// Uses encryptBlocks, so the cipher's chain is neither read nor changed. Any failure to create the
// hash is turned into std::bad_alloc, the one error callers are told to expect.
uint8_t checkValue(std::string_view password, BlockCipher& cipher) {
    std::unique_ptr<HashChecksum> hash;
    try {
        hash = createHashChecksum(static_cast<uint32_t>(CheckMethod::sha1));
    } catch (...) {
        throw std::bad_alloc();
    }
    if (!hash) throw std::bad_alloc();
    platform::SecretArray<BlockCipher::kUnitBytes> unit;
    std::copy_n(password.begin(), std::min(password.size(), unit.bytes.size()), unit.bytes.begin());
    hash->reset();
    hash->update(bytesOf(password), password.size());
    for (uint32_t i = 0; i < kDerivationRounds; ++i) {
        cipher.encryptBlocks(unit.bytes.data(), 1);
        hash->update(unit.bytes.data(), unit.bytes.size());
    }
    uint8_t value = 0;
    hash->finishInto(&value, 1);
    return value;
}

std::array<CipherId, 6> trialOrder(uint32_t seconds, const std::function<uint32_t()>& clockMs) {
    std::array<CipherId, 6> order = {CipherId::aes,       CipherId::blowfish, CipherId::cast128,
                                     CipherId::tripleDes, CipherId::serpent,  CipherId::twofish};
    uint32_t s = nextDraw(seconds, clockMs);
    std::swap(order[0], order[s % 6]);
    // Slot 0 is settled by the swap above; these five swaps touch only slots 1 to 5. Since entries
    // are only ever swapped, none can be lost or doubled.
    for (size_t i = 0; i < 5; ++i) {
        s = nextDraw(s, clockMs);
        std::swap(order[i + 1], order[1 + s % 5]);
    }
    return order;
}

}  // namespace unqbz
