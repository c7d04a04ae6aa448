/*
 * Wraps a Botan hash object as a checksum. Both ways of finishing run through finishInto; finish
 * merely aims it at the object's own digest_, which digestBuffer exposes.
 */
#include "crypto/hashes.h"

#include <botan/hash.h>
#include <botan/mem_ops.h>

#include <cstring>

#include "platform/construction_error.h"

namespace unqbz {

BotanHashChecksum::BotanHashChecksum(const char* algorithm) : hash_(Botan::HashFunction::create(algorithm)) {
    // The limit of 32 bytes also protects the local buffer in finishInto.
    if (hash_ == nullptr || hash_->output_length() > sizeof(digest_)) throw ConstructionError();
    length_ = static_cast<uint32_t>(hash_->output_length());
}

BotanHashChecksum::~BotanHashChecksum() { Botan::secure_scrub_memory(digest_, sizeof(digest_)); }

void BotanHashChecksum::reset() { hash_->clear(); }

void BotanHashChecksum::update(const uint8_t* data, size_t length) {
    if (length != 0) hash_->update(data, length);
}

const uint8_t* BotanHashChecksum::finish() {
    finishInto(digest_, length_);
    return digest_;
}

void BotanHashChecksum::finishInto(uint8_t* buffer, uint32_t length) {
    // The library writes the whole digest, while the caller's buffer may hold less: checkValue
    // asks for a single byte.
    uint8_t full[32];
    hash_->final(full);
    if (length == 0 || length > length_) length = length_;
    std::memcpy(buffer, full, length);
    Botan::secure_scrub_memory(full, sizeof(full));
}

}  // namespace unqbz
