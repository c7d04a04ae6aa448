// Bit readers for the block header bits and the raw bits of payload and side data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/stream.h"

namespace unqbz {

// Header bits: bytes are taken most significant bit first, fields are
// assembled least significant bit first. Reads past the valid bits give 0
// and set failed().
class BitReader {
public:
    BitReader();

    void resetBits();
    uint8_t* reserveBits(uint32_t n);
    void loadBits(const uint8_t* source, uint32_t n);
    uint32_t readBits(uint32_t n);

    bool failed() const { return failed_ != 0; }
    uint32_t bitCount() const { return bitCount_; }
    uint32_t position() const { return position_; }
    const uint8_t* bytes() const { return bytes_.data(); }
    uint32_t capacity() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t failed_ = 0;
    uint32_t bitCount_ = 0;
    uint32_t position_ = 0;
};

// Raw bits from a memory range, forwards from its first byte or backwards
// from its last; fields are assembled most significant bit first. Never reads
// outside the attached range.
class DirectionalBitReader {
public:
    void attach(const uint8_t* address, size_t length, bool backward);
    void clear();
    void dropBufferedBits();
    uint32_t readBit();
    uint32_t readBits(uint32_t n);
    size_t bytesConsumed() const;
    void skipBytes(size_t k);  // clamped to the bytes left
    // Address of the k-th byte not yet loaded (see the format notes); with
    // bytesLeft() it lets a caller open a second reader over what follows.
    const uint8_t* unreadSpanEnd(size_t k) const;
    size_t bytesLeft() const;
    bool exhausted() const { return bytesLeft() == 0; }
    bool backward() const { return backward_; }

private:
    void loadByte();

    const uint8_t* base_ = nullptr;  // lowest address of the range
    size_t length_ = 0;
    size_t loaded_ = 0;  // bytes loaded so far in the direction of travel
    uint32_t bits_ = 0;
    uint32_t avail_ = 0;
    bool backward_ = false;
};

// A read-only Stream over a DirectionalBitReader (range decoders over side data).
class BitReaderStream final : public Stream {
public:
    explicit BitReaderStream(DirectionalBitReader& reader);

    uint32_t flush() override { return 0; }
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override;
    uint64_t consumed(uint64_t offset) const;

private:
    DirectionalBitReader& reader_;
    size_t startConsumed_;
};

}  // namespace unqbz
