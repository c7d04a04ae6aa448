// Opening an encrypted archive: the encryption header, the password, the key
// and its check, and the keyed cipher for the decrypting stream.
#pragma once

#include <cstdint>
#include <memory>

#include "app/settings.h"
#include "archive/reporter.h"
#include "crypto/block_cipher.h"
#include "stream/stream.h"

namespace unqbz {

enum class DecryptionResult : int {
    installed = 0,        // the cipher is keyed; its chain continues after the check block
    wrongPassword = 1,    // the check byte did not match (for the hidden cipher: no cipher matched)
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

// For an archive whose signature names cipher id (1..7): shows message 20,
// reads the 16-byte salt and the 16-byte check block from input, takes the
// password from settings or asks the reporter for it (keeping an entered one
// in settings), derives the key and compares the check byte. For the hidden
// cipher 7 the six ciphers are tried in the shuffled trial order, each after
// message 21 with its name. The password and key buffers are overwritten
// before the call returns, whatever its result.
DecryptionSetup setupDecryption(Stream& input, CipherId id, Settings& settings, Reporter& reporter);

}  // namespace unqbz
