// Opening an encrypted archive: the encryption header, and the trial of the
// ciphers whose key, derived from the password, passes the check byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "archive/reporter.h"
#include "crypto/block_cipher.h"
#include "stream/stream.h"

namespace unqbz {

enum class DecryptionResult : int {
    installed = 0,        // the cipher is keyed; its chain continues after the check block
    wrongPassword = 1,    // the check byte did not match (for the hidden cipher: no cipher left matched)
    noPassword = 2,       // none given, or the entry was empty or rejected
    keyFailed = 3,        // the key could not be derived or set
    noMemory = 4,         // out of memory, or the password entry failed internally
    entryFailed = 5,      // any other failure of the password entry
    headerUnreadable = 6, // the 32-byte encryption header could not be read
};

struct DecryptionSetup {
    DecryptionResult result = DecryptionResult::noMemory;
    CipherId cipherId = CipherId::none;   // the cipher found (one of 1..6) once installed
    std::unique_ptr<BlockCipher> cipher;  // present once installed
};

// The ciphers an archive may use, tried in turn: for an archive that names
// its cipher (1..6) that one; for the hidden cipher 7 the six in the
// shuffled trial order (or the order given). Each call of next() goes on
// where the last one stopped, so an archive whose directory does not decode
// under the cipher found can try the next one that passes.
class CipherTrial {
public:
    // order: the trial order for the hidden cipher; empty: shuffled by the clock.
    CipherTrial(CipherId id, std::span<const CipherId> order);

    bool hidden() const { return id_ == CipherId::hidden; }

    // Shows message 20 with the cipher's name and reads the 16-byte salt and
    // the 16-byte check block from input. False when they cannot be read.
    bool readHeader(Stream& input, Reporter& reporter);

    // The next cipher whose key, derived from password and the salt, passes
    // the check byte, keyed with its chain after the check block; for the
    // hidden cipher message 21 with its name comes before each trial.
    // wrongPassword once no cipher is left. The key buffers are overwritten
    // before the call returns, whatever its result.
    DecryptionSetup next(std::string_view password, Reporter& reporter);

private:
    CipherId id_;
    std::vector<CipherId> order_;
    size_t tried_ = 0;
    std::array<uint8_t, 32> header_{};  // salt, then the check block (ciphertext)
};

}  // namespace unqbz
