/*
 * Computes two CRCs, Adler-32 and a two-sum word checksum incrementally, so data may arrive in
 * pieces of any size. Both CRCs share one table-driven loop and differ in polynomial, register
 * width and final inversion. Each finish stores its result most significant byte first.
 * Sum32Checksum alone holds back bytes between calls, because it works on whole 4-byte words.
 */
#include "crypto/sums.h"

#include <array>

namespace unqbz {
namespace {

// Slicing-by-8 tables for a reflected CRC: table[0] is the classic byte table,
// table[k][i] is the register after byte i followed by k zero bytes.
template <uint32_t Polynomial>
constexpr std::array<std::array<uint32_t, 256>, 8> makeCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Index 128 shifts down to 1 in seven steps and the eighth leaves the polynomial itself,
        // so t[0][128] is 0xEDB88320 for CRC-32.
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ Polynomial : c >> 1;
        t[0][i] = c;
    }
    // Each table feeds one more zero byte through the previous one, so the tables must be filled
    // in this order.
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

// Built at compile time: shared, immutable, no start-up race.
constexpr auto kCrc16Tables = makeCrcTables<0xA001>();
constexpr auto kCrc32Tables = makeCrcTables<0xEDB88320>();

inline uint32_t load32le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void store32be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Works for any register width up to 32 bits: the high register bits of a
// narrower CRC are zero, so the word XOR leaves those data bytes as they are.
uint32_t crcUpdate(const std::array<std::array<uint32_t, 256>, 8>& t, uint32_t crc, const uint8_t* p, size_t length) {
    while (length >= 8) {
        // The register overlaps only the first four bytes. The first byte has seven more after it
        // in this step and so uses t[7]; the last uses t[0].
        const uint32_t lo = crc ^ load32le(p);
        const uint32_t hi = load32le(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- != 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

constexpr uint32_t kAdlerModulus = 65521;
// Starting from sums of at most 65520, 5552 bytes of 255 bring s2 to 4294690200, just under 2^32.
constexpr size_t kAdlerMaxRun = 5552;  // largest run before sum2 can overflow 32 bits

}  // namespace

void Crc16Checksum::update(const uint8_t* data, size_t length) {
    if (length != 0) crc_ = crcUpdate(kCrc16Tables, crc_, data, length);
}

const uint8_t* Crc16Checksum::finish() {
    const uint32_t value = (crc_ ^ 0xFFFF) & 0xFFFF;
    digest_[0] = static_cast<uint8_t>(value >> 8);
    digest_[1] = static_cast<uint8_t>(value);
    return digest_;
}

void Crc32Checksum::update(const uint8_t* data, size_t length) {
    if (length != 0) crc_ = crcUpdate(kCrc32Tables, crc_, data, length);
}

const uint8_t* Crc32Checksum::finish() {
    store32be(digest_, crc_ ^ 0xFFFFFFFF);
    return digest_;
}

void Adler32Checksum::update(const uint8_t* data, size_t length) {
    uint32_t s1 = value_ & 0xFFFF;
    uint32_t s2 = value_ >> 16;
    while (length != 0) {
        size_t run = length < kAdlerMaxRun ? length : kAdlerMaxRun;
        length -= run;
        while (run >= 16) {
            for (int k = 0; k < 16; ++k) {
                s1 += data[k];
                s2 += s1;
            }
            data += 16;
            run -= 16;
        }
        while (run-- != 0) {
            s1 += *data++;
            s2 += s1;
        }
        // Reducing once per run is enough, and it leaves both sums below 65521, so they fit the
        // two 16-bit halves of value_. The single byte 97 gives 98 in each half.
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
    }
    value_ = s2 << 16 | s1;
}

const uint8_t* Adler32Checksum::finish() {
    store32be(digest_, value_);
    return digest_;
}

void Sum32Checksum::reset() {
    a_ = 1;
    b_ = 0;
    count_ = 0;
    partial_ = 0;
    partialBytes_ = 0;
}

void Sum32Checksum::update(const uint8_t* data, size_t length) {
    // Counts bytes, not words, and wraps at 2^32.
    count_ += static_cast<uint32_t>(length);
    uint32_t a = a_;
    uint32_t b = b_;
    if (partialBytes_ != 0) {
        while (partialBytes_ < 4 && length != 0) {
            partial_ |= uint32_t{*data++} << (8 * partialBytes_++);
            --length;
        }
        // Still no full word: the new bytes are already in partial_, and a_ and b_ have not
        // changed.
        if (partialBytes_ < 4) return;
        b += a;
        a += partial_;
        partial_ = 0;
        partialBytes_ = 0;
    }
    while (length >= 64) {
        // The same steps as the word loop below, sixteen at a time. b must take the old a before
        // the word is added.
        for (int k = 0; k < 16; ++k) {
            b += a;
            a += load32le(data + 4 * k);
        }
        data += 64;
        length -= 64;
    }
    while (length >= 4) {
        b += a;
        a += load32le(data);
        data += 4;
        length -= 4;
    }
    // partial_ is 0 at this point, so the leftover bytes can simply be ORed in.
    for (uint32_t k = 0; k < length; ++k) partial_ |= uint32_t{data[k]} << (8 * k);
    partialBytes_ = static_cast<uint32_t>(length);
    a_ = a;
    b_ = b;
}

const uint8_t* Sum32Checksum::finish() {
    // Zero bytes complete the last word and are counted too. For input 01 02 03, a becomes
    // 0x030202, b is 1 and the count is 4, giving 0x030203 ^ 4 = 0x030207. The padding changes the
    // running state, so reset() is needed before new data.
    if (partialBytes_ != 0) {
        static constexpr uint8_t kZeros[3] = {0, 0, 0};
        update(kZeros, 4 - partialBytes_);
    }
    store32be(digest_, (a_ + b_) ^ count_);
    return digest_;
}

}  // namespace unqbz
