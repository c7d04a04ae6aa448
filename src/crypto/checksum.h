// The seven integrity methods behind one interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream/stream.h"

namespace unqbz {

enum class CheckMethod : uint8_t { none = 0, crc16 = 1, crc32 = 2, adler32 = 3, sum32 = 4, md5 = 5, sha1 = 6, sha256 = 7 };

// "none", "CRC16", ... ; values above 7 name as "none".
const char* checkMethodName(uint32_t method);
// 0 for none and unknown values.
uint32_t checkMethodDigestLength(uint32_t method);

class Checksum {
public:
    virtual ~Checksum() = default;
    virtual const uint8_t* digestBuffer() const = 0;
    virtual void reset() = 0;
    virtual void update(const uint8_t* data, size_t length) = 0;
    virtual uint32_t digestLength() const = 0;
    virtual const uint8_t* finish() = 0;
};

// MD5, SHA-1, SHA-256: also used by the key derivation.
class HashChecksum : public Checksum {
public:
    // Writes the first `length` digest bytes; 0 or more than the digest length means all.
    // Completes the computation like finish(); reset() before reuse.
    virtual void finishInto(uint8_t* buffer, uint32_t length) = 0;
};

// A new object for methods 1..7, none otherwise. The caller resets before use.
std::unique_ptr<Checksum> createChecksum(uint32_t method);

// A new hash object for methods 5..7 (md5, sha1, sha256), none otherwise.
// The caller resets before use.
std::unique_ptr<HashChecksum> createHashChecksum(uint32_t method);

// Reads exactly `length` bytes from the stream; true when they differ from digest.
bool compareStoredDigest(Stream& stream, const uint8_t* digest, uint32_t length);

}  // namespace unqbz
