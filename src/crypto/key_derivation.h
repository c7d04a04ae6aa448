// The key of an encrypted archive: derived from the password and the salt,
// and the one-byte value that tells a right password from a wrong one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "crypto/block_cipher.h"

namespace unqbz {

enum class KeyDerivation : int { ok = 0, badInput = -1, noMemory = -2 };

// Rounds of hashing in deriveKey and of encryption in checkValue.
constexpr uint32_t kDerivationRounds = 8192;

// Fills key (1..32 bytes; its size is the key length) from the password's
// raw bytes and the 16-byte salt: 8192 rounds of SHA-256 (SHA-1 for keys of
// up to 20 bytes) over the salt, the running digest, the round number and a
// shuffled 767-byte expansion of the password, then one digest of salt,
// running digest and password. The cipher id enters the first round, so each
// cipher gets its own key. badInput for an empty password or a key size of 0
// or above 32; noMemory when the hash cannot be set up. Every working buffer
// is overwritten before the call returns.
KeyDerivation deriveKey(std::string_view password, std::span<const uint8_t, 16> salt, std::span<uint8_t> key,
                        CipherId id);

// The password check value: the first byte of SHA-1(P | B1 | ... | B8192),
// where B0 is the password's first 16 bytes (zero-padded) and each Bk is
// Bk-1 encrypted once more by the keyed cipher, unit by unit without
// chaining. Throws std::bad_alloc when the hash cannot be set up.
uint8_t checkValue(std::string_view password, BlockCipher& cipher);

// The order in which the ciphers 1..6 are tried for an archive that does not
// say which one it uses: the list 1..6 shuffled by draws seeded with the
// calendar time in seconds; each draw takes two readings of clockMs
// (processor time in milliseconds). Any seed and readings give a permutation.
std::array<CipherId, 6> trialOrder(uint32_t seconds, const std::function<uint32_t()>& clockMs);

}  // namespace unqbz
