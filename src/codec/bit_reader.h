// Bit readers for the block header bits and the raw bits of payload and side data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/stream.h"

namespace unqbz {

// Header bits: bytes are taken most significant bit first, fields are
// assembled least significant bit first. Reads past the valid bits give 0
// and set failed(); the flag is sticky (resetBits keeps it).
class BitReader {
public:
    static constexpr uint32_t growthStep = 1024;

    BitReader();

    void resetBits();
    // Reads the loaded bits again from the first, failed() cleared: for a
    // block whose header bits are walked a second time. Only for bits that
    // were loaded without a failure.
    void restart() {
        position_ = 0;
        failed_ = 0;
    }
    // Room for n bits, growing the buffer in 1024-byte steps. If growth fails,
    // failed() is set, the old buffer is returned and bitCount() is limited to
    // the bits that buffer holds, so callers must test failed() before filling.
    uint8_t* reserveBits(uint32_t n);
    // Overwrites the whole buffer (bits of a secret block) and resets the bits.
    void wipe();
    void loadBits(const uint8_t* source, uint32_t n);
    uint32_t readBits(uint32_t n) {
        if (n > 32) n = 32;
        uint32_t result = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (position_ >= bitCount_) {
                failed_ = 1;
                continue;
            }
            if (failed_ != 0) continue;
            const uint32_t bit = (bytes_[position_ >> 3] >> (7 - (position_ & 7))) & 1u;
            result |= bit << i;
            ++position_;
        }
        return result;
    }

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
// outside the attached range: bits wanted beyond it read as 0.
class DirectionalBitReader {
public:
    void attach(const uint8_t* address, size_t length, bool backward);
    void clear();
    void dropBufferedBits() {
        bits_ = 0;
        avail_ = 0;
    }
    uint32_t readBit() {
        if (avail_ == 0) {
            if (loaded_ == length_) return 0;
            bits_ = nextByte();
            avail_ = 8;
        }
        --avail_;
        return (bits_ >> avail_) & 1u;
    }
    uint32_t readBits(uint32_t n) {
        if (n > 32) n = 32;
        uint32_t result = 0;
        if (n > 7) {
            while (n > 7) {
                if (avail_ <= 7) loadOrPad();
                avail_ -= 8;
                n -= 8;
                result = (result << 8) | ((bits_ >> avail_) & 0xFFu);
            }
            result <<= n;
        }
        while (avail_ < n) {
            if (loaded_ == length_) return result;
            loadByte();
        }
        avail_ -= n;
        return result | ((bits_ >> avail_) & ((1u << n) - 1u));
    }
    size_t bytesConsumed() const { return loaded_; }
    void skipBytes(size_t k);  // clamped to the bytes left
    // Address of the k-th byte not yet loaded once buffered bits are dropped
    // (cur + (k - b) forwards, cur - (k - b) backwards with
    // b = min(k, (avail + 15) / 8)), clamped to the attached range. Callers
    // check k against bytesLeft() before opening a reader there.
    const uint8_t* unreadSpanEnd(size_t k) const;
    size_t bytesLeft() const { return length_ - loaded_; }
    bool exhausted() const { return bytesLeft() == 0; }
    bool backward() const { return backward_; }

private:
    uint8_t nextByte() {
        const size_t index = backward_ ? length_ - 1 - loaded_ : loaded_;
        ++loaded_;
        return base_[index];
    }
    void loadByte() {
        if (loaded_ == length_) return;
        bits_ = (bits_ << 8) | nextByte();
        avail_ += 8;
    }
    // Loads the next byte, or a zero byte when the range is used up.
    void loadOrPad() {
        bits_ = (bits_ << 8) | (loaded_ == length_ ? 0u : nextByte());
        avail_ += 8;
    }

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
