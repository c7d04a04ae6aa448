/*
 * Implements the buffered header bit reader, the two-way reader over a borrowed memory range, and
 * a stream adapter on the latter. The header reader owns its bytes and records failure in a flag,
 * while the range reader pads with zeros. The adapter shares its reader's position with any other
 * user of that reader.
 */
#include "codec/bit_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/secret_memory.h"

namespace unqbz {

BitReader::BitReader() { bytes_.assign(growthStep, 0); }

void BitReader::resetBits() {
    position_ = 0;
    bitCount_ = 0;
}

void BitReader::wipe() {
    // Covers the whole buffer, since an earlier, longer block may have left bytes beyond
    // bitCount_.
    platform::scrubMemory(bytes_.data(), bytes_.size());
    resetBits();
}

// Leaves position_ alone, so call resetBits() before refilling. Growth may move the buffer and
// invalidate earlier pointers; 8193 bits need 1025 bytes and give 2048.
uint8_t* BitReader::reserveBits(uint32_t n) {
    const uint64_t needed = (uint64_t{n} + 7) / 8;
    if (needed > bytes_.size()) {
        // One reallocation to the next multiple of the step: the same final
        // capacity as growing step by step.
        const uint64_t target = (needed + growthStep - 1) / growthStep * growthStep;
        try {
            bytes_.resize(static_cast<size_t>(target), 0);
        } catch (const std::bad_alloc&) {
            failed_ = 1;
        } catch (const std::length_error&) {
            failed_ = 1;
        }
    }
    bitCount_ = static_cast<uint32_t>(std::min<uint64_t>(n, uint64_t{bytes_.size()} * 8));
    return bytes_.data();
}

void BitReader::loadBits(const uint8_t* source, uint32_t n) {
    reserveBits(n);
    // A failure from an earlier block also stops the copy, because failed_ stays set until
    // restart().
    if (failed_ != 0 || n == 0) return;
    std::memcpy(bytes_.data(), source, (size_t{n} + 7) / 8);
}

void DirectionalBitReader::attach(const uint8_t* address, size_t length, bool backward) {
    base_ = address;
    // A null address gets length 0, so reads return 0 without touching it.
    length_ = address == nullptr ? 0 : length;
    loaded_ = 0;
    bits_ = 0;
    avail_ = 0;
    backward_ = backward;
}

void DirectionalBitReader::clear() {
    base_ = nullptr;
    length_ = 0;
    loaded_ = 0;
    bits_ = 0;
    avail_ = 0;
    backward_ = false;
}

void DirectionalBitReader::skipBytes(size_t k) {
    // Buffered bits are still read first unless dropBufferedBits() is called.
    loaded_ += std::min(k, bytesLeft());
}

const uint8_t* DirectionalBitReader::unreadSpanEnd(size_t k) const {
    if (base_ == nullptr) return nullptr;
    const size_t b = std::min<size_t>(k, (size_t{avail_} + 15) / 8);
    const size_t step = std::min(k - b, bytesLeft());
    if (!backward_) return base_ + loaded_ + step;
    // Backwards the next byte to load is at index length - 1 - loaded; when
    // the range is used up that would lie before it, so clamp to its start.
    const size_t cur = length_ - loaded_;  // one above the next byte's index
    // With length 10, 4 loaded, no buffered bits and k = 3, step is 2 and cur 6, giving index 3.
    return cur == 0 || step >= cur ? base_ : base_ + (cur - 1 - step);
}

BitReaderStream::BitReaderStream(DirectionalBitReader& reader)
    : Stream(StreamMode::read), reader_(reader), startConsumed_(reader.bytesConsumed()) {}

uint32_t BitReaderStream::read(uint8_t* destination, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) destination[i] = readByte();
    return n;
}

uint32_t BitReaderStream::write(const uint8_t*, uint32_t) { return 0; }

uint8_t BitReaderStream::readByte() { return static_cast<uint8_t>(reader_.readBits(8)); }

void BitReaderStream::writeByte(uint32_t) {}

// Becomes 1 once the last byte is loaded, even if no read went past it.
uint32_t BitReaderStream::error() { return reader_.exhausted() ? 1 : 0; }

uint64_t BitReaderStream::consumed(uint64_t offset) const {
    return reader_.bytesConsumed() - startConsumed_ + offset;
}

}  // namespace unqbz
