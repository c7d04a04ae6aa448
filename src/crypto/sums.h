// The four 16/32-bit sums: CRC-16/USB, CRC-32, Adler-32 and the two-sum word checksum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/checksum.h"

namespace unqbz {

class Crc16Checksum final : public Checksum {
public:
    const uint8_t* digestBuffer() const override { return digest_; }
    void reset() override { crc_ = 0xFFFF; }
    void update(const uint8_t* data, size_t length) override;
    uint32_t digestLength() const override { return 2; }
    const uint8_t* finish() override;

private:
    uint32_t crc_ = 0xFFFF;
    uint8_t digest_[2] = {};
};

class Crc32Checksum final : public Checksum {
public:
    const uint8_t* digestBuffer() const override { return digest_; }
    void reset() override { crc_ = 0xFFFFFFFF; }
    void update(const uint8_t* data, size_t length) override;
    uint32_t digestLength() const override { return 4; }
    const uint8_t* finish() override;

private:
    uint32_t crc_ = 0xFFFFFFFF;
    uint8_t digest_[4] = {};
};

class Adler32Checksum final : public Checksum {
public:
    const uint8_t* digestBuffer() const override { return digest_; }
    void reset() override { value_ = 1; }
    void update(const uint8_t* data, size_t length) override;
    uint32_t digestLength() const override { return 4; }
    const uint8_t* finish() override;

private:
    uint32_t value_ = 1;  // sum2 in the high half, sum1 in the low half
    uint8_t digest_[4] = {};
};

// Little-endian 32-bit words w: b += a, then a += w; result (a + b) XOR count.
class Sum32Checksum final : public Checksum {
public:
    const uint8_t* digestBuffer() const override { return digest_; }
    void reset() override;
    void update(const uint8_t* data, size_t length) override;
    uint32_t digestLength() const override { return 4; }
    const uint8_t* finish() override;

private:
    uint32_t a_ = 1;
    uint32_t b_ = 0;
    uint32_t count_ = 0;
    uint32_t partial_ = 0;       // waiting bytes, first byte least significant
    uint32_t partialBytes_ = 0;  // 0..3
    uint8_t digest_[4] = {};
};

}  // namespace unqbz
