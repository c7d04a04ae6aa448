#include "archive/decryption.h"

#include <array>
#include <new>
#include <string_view>
#include <vector>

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
        if (got == 0 || got > n - done) break;
        done += got;
    }
    return done == n && input.error() == 0;
}

DecryptionResult obtainPassword(Settings& settings, Reporter& reporter, std::string& buffer) {
    if (settings.password) {
        buffer.assign(std::string_view(*settings.password).substr(0, kPasswordCapacity));
        return DecryptionResult::installed;
    }
    switch (reporter.enterPassword(buffer)) {
        case PasswordAnswer::entered:
            if (buffer.size() > kPasswordCapacity) buffer.resize(kPasswordCapacity);
            // Later set-ups of this run need not ask again.
            settings.setPassword(buffer);
            return DecryptionResult::installed;
        case PasswordAnswer::rejected:
        case PasswordAnswer::empty: return DecryptionResult::noPassword;
        case PasswordAnswer::failed: return DecryptionResult::noMemory;
    }
    return DecryptionResult::entryFailed;
}

std::vector<CipherId> trialList(CipherId id) {
    if (id != CipherId::hidden) return {id};
    const std::array<CipherId, 6> order = trialOrder(platform::calendarSeconds(), platform::processClockMs);
    return std::vector<CipherId>(order.begin(), order.end());
}

DecryptionSetup tryCiphers(Stream& input, CipherId id, Settings& settings, Reporter& reporter) {
    DecryptionSetup setup;
    reporter.message(20, {cipherName(static_cast<uint32_t>(id))});
    std::array<uint8_t, 2 * kSaltBytes> header{};
    if (!readFully(input, header.data(), static_cast<uint32_t>(header.size()))) {
        setup.result = DecryptionResult::headerUnreadable;
        return setup;
    }
    const std::span<const uint8_t, kSaltBytes> salt(header.data(), kSaltBytes);

    platform::SecretString password(kPasswordCapacity + 1);
    if (DecryptionResult r = obtainPassword(settings, reporter, password.text); r != DecryptionResult::installed) {
        setup.result = r;
        return setup;
    }
    platform::SecretArray<32> key;
    platform::SecretArray<BlockCipher::kUnitBytes> check;
    const bool trial = id == CipherId::hidden;
    for (CipherId t : trialList(id)) {
        if (trial) reporter.message(21, {cipherName(static_cast<uint32_t>(t))});
        const uint32_t n = keyLength(t);
        const std::span<uint8_t> keyBytes(key.data(), n);
        switch (deriveKey(password.text, salt, keyBytes, t)) {
            case KeyDerivation::ok: break;
            case KeyDerivation::noMemory: setup.result = DecryptionResult::noMemory; return setup;
            default: setup.result = DecryptionResult::keyFailed; return setup;
        }
        std::unique_ptr<BlockCipher> cipher = createCipher(t);
        if (!cipher || cipher->setKey(keyBytes) != 0) {
            setup.result = DecryptionResult::keyFailed;
            return setup;
        }
        const uint8_t expected = checkValue(password.text, *cipher);
        std::copy(header.begin() + kSaltBytes, header.end(), check.bytes.begin());
        cipher->setChain(salt);
        cipher->decryptChained(check.data(), 1);
        if (check.bytes[kCheckIndex] == expected) {
            setup.result = DecryptionResult::installed;
            setup.cipherId = t;
            setup.cipher = std::move(cipher);
            return setup;
        }
        if (!trial) break;
    }
    setup.result = DecryptionResult::wrongPassword;
    return setup;
}

}  // namespace

DecryptionSetup setupDecryption(Stream& input, CipherId id, Settings& settings, Reporter& reporter) {
    try {
        return tryCiphers(input, id, settings, reporter);
    } catch (...) {
        // Memory, or the library refusing a cipher: nothing is installed.
        return DecryptionSetup{};
    }
}

}  // namespace unqbz
