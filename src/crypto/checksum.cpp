/*
 * Turns a method number from 0 to 7 into its name, its digest length and a fresh checksum object.
 * createChecksum builds the plain sums itself and passes the three hashes on to
 * createHashChecksum, so hash names are chosen in one place.
 */
#include "crypto/checksum.h"

#include "crypto/hashes.h"
#include "crypto/sums.h"

namespace unqbz {
namespace {

struct MethodInfo {
    const char* name;
    uint32_t digestLength;
};

// Indexed by method number, so the rows must keep the order of CheckMethod.
constexpr MethodInfo kMethods[8] = {
    {"none", 0}, {"CRC16", 2}, {"CRC32", 4}, {"Adler32", 4}, {"Sum32", 4}, {"MD5", 16}, {"SHA1", 20}, {"SHA256", 32},
};

}  // namespace

const char* checkMethodName(uint32_t method) { return method < 8 ? kMethods[method].name : kMethods[0].name; }

uint32_t checkMethodDigestLength(uint32_t method) { return method < 8 ? kMethods[method].digestLength : 0; }

std::unique_ptr<HashChecksum> createHashChecksum(uint32_t method) {
    // Must precede the cast: CheckMethod is one byte wide, so 261 would wrap to 5 and pass for
    // MD5.
    if (method > 7) return nullptr;
    switch (static_cast<CheckMethod>(method)) {
        case CheckMethod::md5: return std::make_unique<BotanHashChecksum>("MD5");
        case CheckMethod::sha1: return std::make_unique<BotanHashChecksum>("SHA-160");
        case CheckMethod::sha256: return std::make_unique<BotanHashChecksum>("SHA-256");
        default: return nullptr;
    }
}

std::unique_ptr<Checksum> createChecksum(uint32_t method) {
    if (method > 7) return nullptr;
    switch (static_cast<CheckMethod>(method)) {
        case CheckMethod::crc16: return std::make_unique<Crc16Checksum>();
        case CheckMethod::crc32: return std::make_unique<Crc32Checksum>();
        case CheckMethod::adler32: return std::make_unique<Adler32Checksum>();
        case CheckMethod::sum32: return std::make_unique<Sum32Checksum>();
        case CheckMethod::md5:
        case CheckMethod::sha1:
        case CheckMethod::sha256: return createHashChecksum(method);
        default: return nullptr;
    }
}

// The loop does not stop at the first difference, so the stream always ends up just past the
// stored digest. A length of 0 reads nothing and reports no difference.
bool compareStoredDigest(Stream& stream, const uint8_t* digest, uint32_t length) {
    bool differ = false;
    for (uint32_t i = 0; i < length; ++i) differ |= stream.nextByte() != digest[i];
    return differ;
}

}  // namespace unqbz
