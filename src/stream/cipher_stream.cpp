#include "stream/cipher_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace unqbz {

CipherStream::CipherStream(std::unique_ptr<ChainedDecrypter> cipher, std::unique_ptr<Stream> inner)
    : Stream(StreamMode::read), cipher_(std::move(cipher)), inner_(std::move(inner)) {
    if (!cipher_ || !inner_) throw std::invalid_argument("a cipher stream needs a cipher and an inner stream");
    blockRegion_.cover(block_.data(), block_.size());
}

CipherStream::~CipherStream() {
    blockRegion_.release();
    platform::scrubMemory(block_.data(), block_.size());
}

bool CipherStream::completeUnit(uint32_t from) {
    // A volume boundary may cut a unit anywhere, so one more read is not
    // always enough; a read that delivers nothing ends the attempt.
    while (from < kUnitBytes) {
        const uint32_t got = std::min(inner_->read(block_.data() + from, kUnitBytes - from), kUnitBytes - from);
        if (got == 0) {
            flags_ |= ioError;
            return false;
        }
        from += got;
    }
    return true;
}

bool CipherStream::refill() {
    cur_ = end_ = 0;
    if (!completeUnit(0)) return false;
    cipher_->decryptChained(block_.data(), 1);
    end_ = kUnitBytes;
    return true;
}

uint8_t CipherStream::readByte() {
    if (cur_ >= end_ && !refill()) return 0;
    return block_[cur_++];
}

uint32_t CipherStream::read(uint8_t* destination, uint32_t n) {
    if (n == 0) return 0;
    if (cur_ < end_) {
        const uint32_t k = std::min(n, end_ - cur_);
        std::memcpy(destination, block_.data() + cur_, k);
        cur_ += k;
        return k;
    }
    if (n < kUnitBytes) {
        for (uint32_t i = 0; i < n; ++i) {
            if (cur_ >= end_ && !refill()) return i;
            destination[i] = block_[cur_++];
        }
        return n;
    }
    // Bulk: straight into the caller's buffer. The inner stream may stop
    // short (at a volume's end); a cut unit is finished in block_.
    const uint32_t got = std::min(inner_->read(destination, n), n);
    const uint32_t rest = got % kUnitBytes;
    const uint32_t whole = got - rest;
    std::memcpy(block_.data(), destination + whole, rest);
    cipher_->decryptChained(destination, whole / kUnitBytes);
    // The cut unit is decrypted whole and waits for the next request.
    if (rest != 0 && completeUnit(rest)) {
        cipher_->decryptChained(block_.data(), 1);
        cur_ = 0;
        end_ = kUnitBytes;
        // With no whole unit before it (the inner read ended less than a unit
        // in, at a volume's end) it goes out now: an empty result would read
        // as the end of the data to the buffer above.
        if (whole == 0) {
            const uint32_t k = std::min(n, kUnitBytes);
            std::memcpy(destination, block_.data(), k);
            cur_ = k;
            return k;
        }
    }
    return whole;
}

uint32_t CipherStream::write(const uint8_t*, uint32_t n) {
    if (n != 0) flags_ |= ioError;
    return 0;
}

void CipherStream::writeByte(uint32_t) { flags_ |= ioError; }

uint64_t CipherStream::position(uint64_t offset) {
    uint64_t x = uint64_t{cur_} + offset;
    x = (x + (kUnitBytes - 1)) / kUnitBytes * kUnitBytes;
    return inner_->position(x);
}

void CipherStream::clearError() {
    flags_ = 0;
    inner_->clearError();
}

}  // namespace unqbz
