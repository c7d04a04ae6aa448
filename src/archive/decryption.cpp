/*
 * Finds the cipher that opens an encrypted archive and keys it from the password. A trial holds
 * the encryption header, a salt followed by a check block, and a list of ciphers with a mark of
 * how far it has got. readHeader must come before next. Each call of next goes on behind the last
 * cipher tried and stops at the first whose check byte agrees.
 */
#include "archive/decryption.h"

#include <algorithm>
#include <new>

#include "crypto/key_derivation.h"
#include "platform/clock.h"
#include "platform/secret_memory.h"

namespace unqbz {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kCheckIndex = 15;  // the byte of the decrypted check block that is compared

// Reads n bytes; a volume boundary may end a read early, so it asks again
// until a read delivers nothing.
bool readFully(Stream& input, uint8_t* destination, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const uint32_t got = input.read(destination + done, n - done);
        // A count above what was asked for also ends the loop, as adding it would carry done past
        // n.
        if (got == 0 || got > n - done) break;
        done += got;
    }
    return done == n && input.error() == 0;
}

// A named cipher makes a list of one. A hidden one takes the caller's order, or without that an
// order drawn from the clocks.
std::vector<CipherId> trialList(CipherId id, std::span<const CipherId> order) {
    if (id != CipherId::hidden) return {id};
    if (!order.empty()) return std::vector<CipherId>(order.begin(), order.end());
    const std::array<CipherId, 6> shuffled = trialOrder(platform::calendarSeconds(), platform::processClockMs);
    return std::vector<CipherId>(shuffled.begin(), shuffled.end());
}

}  // namespace

CipherTrial::CipherTrial(CipherId id, std::span<const CipherId> order) : id_(id), order_(trialList(id, order)) {}

bool CipherTrial::readHeader(Stream& input, Reporter& reporter) {
    reporter.message(20, {cipherName(static_cast<uint32_t>(id_))});
    return readFully(input, header_.data(), static_cast<uint32_t>(header_.size()));
}

DecryptionSetup CipherTrial::next(std::string_view password, Reporter& reporter) {
    DecryptionSetup setup;
    try {
        const std::span<const uint8_t, kSaltBytes> salt(header_.data(), kSaltBytes);
        platform::SecretArray<32> key;
        platform::SecretArray<BlockCipher::kUnitBytes> check;
        while (tried_ < order_.size()) {
            // The mark moves before the attempt, so a later call never repeats this cipher,
            // whether it passed or not.
            const CipherId t = order_[tried_++];
            if (hidden()) reporter.message(21, {cipherName(static_cast<uint32_t>(t))});
            const std::span<uint8_t> keyBytes(key.data(), keyLength(t));
            // A failed derivation ends the call instead of moving on to the next cipher.
            switch (deriveKey(password, salt, keyBytes, t)) {
                case KeyDerivation::ok: break;
                case KeyDerivation::noMemory: setup.result = DecryptionResult::noMemory; return setup;
                default: setup.result = DecryptionResult::keyFailed; return setup;
            }
            std::unique_ptr<BlockCipher> cipher = createCipher(t);
            if (!cipher || cipher->setKey(keyBytes) != 0) {
                setup.result = DecryptionResult::keyFailed;
                return setup;
            }
            const uint8_t expected = checkValue(password, *cipher);
            std::copy(header_.begin() + kSaltBytes, header_.end(), check.bytes.begin());
            // The salt serves a second time, as the chain's starting value, and must be set before
            // the check block is decrypted.
            cipher->setChain(salt);
            cipher->decryptChained(check.data(), 1);
            if (check.bytes[kCheckIndex] == expected) {
                setup.result = DecryptionResult::installed;
                setup.cipherId = t;
                setup.cipher = std::move(cipher);
                return setup;
            }
        }
        setup.result = DecryptionResult::wrongPassword;
    } catch (...) {
        // Memory, or the library refusing a cipher: nothing is installed.
        setup = DecryptionSetup{};
    }
    return setup;
}

}  // namespace unqbz
