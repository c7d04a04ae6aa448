// The decrypting stream: everything read through it is deciphered in the
// chained mode, in 16-byte units, whatever sizes its callers ask for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/secret_memory.h"
#include "stream/stream.h"

namespace unqbz {

// What a CipherStream decrypts with: a keyed block cipher in its chained mode
// over whole 16-byte units, the chain carried from one call to the next.
class ChainedDecrypter {
public:
    static constexpr size_t kUnitBytes = 16;
    virtual ~ChainedDecrypter() = default;
    // Decrypts units * 16 bytes at data in place, continuing the chain.
    virtual void decryptChained(uint8_t* data, size_t units) = 0;
};

// Read-only. The cipher sees the ciphertext as one unbroken run of units in
// stream order: a request that ends inside a unit decrypts that unit whole
// and keeps its rest for the next request. Bulk requests decrypt in the
// caller's buffer and return whole units only, unless the inner stream
// stopped inside the first unit, which is then delivered from the block. A
// unit the inner stream cannot complete sets ioError and is not delivered. Owns its cipher and its inner stream; the one decrypted
// unit it holds is overwritten when the stream goes (and by a fatal signal).
class CipherStream final : public Stream {
public:
    static constexpr uint32_t kUnitBytes = static_cast<uint32_t>(ChainedDecrypter::kUnitBytes);

    // Throws std::invalid_argument when cipher or inner is missing.
    CipherStream(std::unique_ptr<ChainedDecrypter> cipher, std::unique_ptr<Stream> inner);
    ~CipherStream() override;

    Stream& inner() { return *inner_; }
    // Hands the inner stream back; only destruction may follow.
    std::unique_ptr<Stream> takeInner() { return std::move(inner_); }

    uint32_t flush() override { return inner_->flush(); }
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override { return flags_ | inner_->error(); }
    // The inner position of (pending offset + offset), rounded up to a whole unit.
    uint64_t position(uint64_t offset) override;
    void clearError() override;

private:
    // Reads inner bytes into block_[from..16) until the unit is complete; false
    // (and ioError) when the inner stream stops delivering first.
    bool completeUnit(uint32_t from);
    // Fetches and decrypts the next unit into block_; false when it is incomplete.
    bool refill();

    // Invariant: [cur_, end_) of block_ is decrypted data not yet handed out;
    // cur_ == end_ means nothing is pending.
    std::array<uint8_t, kUnitBytes> block_{};
    uint32_t cur_ = 0;
    uint32_t end_ = 0;
    std::unique_ptr<ChainedDecrypter> cipher_;
    std::unique_ptr<Stream> inner_;
    platform::SecretRegion blockRegion_;
};

}  // namespace unqbz
