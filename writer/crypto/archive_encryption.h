// Encrypts a whole archive (test support and qbzpack): the signature names
// the cipher, the salt and the check block follow it, and everything after
// them is the chained-mode ciphertext of the plain archive's rest.
//
//   writer::EncryptionOptions o;
//   o.cipher = CipherId::serpent;
//   o.password = "secret";
//   o.salt = ...;                                   // 16 bytes, random in practice
//   std::vector<uint8_t> sealed = writer::encryptArchive(plain, o);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/block_cipher.h"

namespace unqbz::writer {

struct EncryptionOptions {
    CipherId cipher = CipherId::aes;       // 1..6: the cipher that encrypts
    bool hidden = false;                   // the signature says 7 (the reader tries all six)
    std::string password;                  // at least one character, used as raw bytes
    std::array<uint8_t, 16> salt{};        // key derivation input and initialisation vector
    std::array<uint8_t, 15> checkFiller{}; // the check block's other bytes (no meaning)
};

// Fresh random salt and filler. For a hidden cipher they are drawn again
// until no other cipher passes the one-byte password check, so that the
// reader finds the cipher whatever order it tries them in.
void randomiseSalt(EncryptionOptions& options);
// The same salt and filler in every run, for tests where a wrong password
// must fail: the password check is one byte, so a random salt lets one pass
// once in 256 runs.
void fixSalt(EncryptionOptions& options);

// The ciphers 1..6 whose key, under the options' password and salt, passes
// the one-byte password check of the check block options.cipher seals
// (options.cipher always among them), in increasing order.
std::vector<CipherId> ciphersPassingCheck(const EncryptionOptions& options);

// True when, under the options' password and salt, only options.cipher
// passes the password check, so that the reader of a hidden cipher takes
// no other one first.
bool onlyOneCipherMatches(const EncryptionOptions& options);

// The plain archive (signature first, cipher number 0) as an encrypted one:
// the signature with the cipher number, salt, check block, then the rest of
// the plain archive encrypted in whole 16-byte units (the last one padded
// with zeros). Throws std::invalid_argument for an empty password, a cipher
// outside 1..6 or an archive shorter than its signature.
std::vector<uint8_t> encryptArchive(std::span<const uint8_t> plain, const EncryptionOptions& options);

}  // namespace unqbz::writer
