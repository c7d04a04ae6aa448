// MD5, SHA-1 and SHA-256 behind the checksum interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/checksum.h"

namespace Botan {
class HashFunction;
}

namespace unqbz {

class BotanHashChecksum final : public HashChecksum {
public:
    // algorithm: "MD5", "SHA-160" or "SHA-256". Throws ConstructionError when it is unavailable.
    explicit BotanHashChecksum(const char* algorithm);
    ~BotanHashChecksum() override;

    const uint8_t* digestBuffer() const override { return digest_; }
    void reset() override;
    void update(const uint8_t* data, size_t length) override;
    uint32_t digestLength() const override { return length_; }
    const uint8_t* finish() override;
    void finishInto(uint8_t* buffer, uint32_t length) override;

private:
    std::unique_ptr<Botan::HashFunction> hash_;
    uint32_t length_ = 0;
    uint8_t digest_[32] = {};
};

}  // namespace unqbz
