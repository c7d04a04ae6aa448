/*
 * Reads come from the kept copy first and from the inner stream after it. While recording, each
 * inner read is appended to kept_ and replayed_ moves to the new end, so nothing is pending until
 * rewind() sets it back to zero. Once recording has stopped, the copy is freed as soon as its last
 * byte is delivered.
 */
#include "stream/replay_stream.h"

#include <algorithm>
#include <cstring>

namespace unqbz {

ReplayStream::ReplayStream(std::unique_ptr<Stream> inner) : Stream(StreamMode::read), inner_(std::move(inner)) {}

void ReplayStream::rewind() {
    replayed_ = 0;
    inner_->clearError();
    flags_ = 0;
}

void ReplayStream::stopRecording() {
    recording_ = false;
    dropUsedCopy();
}

void ReplayStream::dropUsedCopy() {
    if (recording_ || pending() != 0) return;
    // The swap gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(kept_);
    replayed_ = 0;
}

uint32_t ReplayStream::read(uint8_t* destination, uint32_t n) {
    if (n == 0) return 0;
    if (pending() != 0) {
        // Like a volume boundary, the end of the copy ends a read early.
        const auto k = static_cast<uint32_t>(std::min<size_t>(n, pending()));
        std::memcpy(destination, kept_.data() + replayed_, k);
        replayed_ += k;
        transferred_ += k;
        dropUsedCopy();
        return k;
    }
    const uint32_t got = std::min(inner_->read(destination, n), n);
    if (recording_) {
        // Nothing is pending at this point, so the new bytes join the copy at its end, in stream
        // order.
        kept_.insert(kept_.end(), destination, destination + got);
        replayed_ = kept_.size();
    }
    transferred_ += got;
    return got;
}

uint8_t ReplayStream::readByte() {
    if (pending() != 0) {
        const uint8_t b = kept_[replayed_++];
        ++transferred_;
        dropUsedCopy();
        return b;
    }
    const uint8_t b = inner_->readByte();
    if (inner_->error() != 0) return b;  // no byte came
    if (recording_) {
        kept_.push_back(b);
        replayed_ = kept_.size();
    }
    ++transferred_;
    return b;
}

uint32_t ReplayStream::write(const uint8_t*, uint32_t n) {
    if (n != 0) flags_ |= ioError;
    return 0;
}

void ReplayStream::writeByte(uint32_t) { flags_ |= ioError; }

uint64_t ReplayStream::position(uint64_t offset) {
    // The next byte read lies pending() bytes before the inner position.
    const uint64_t back = pending();
    if (offset >= back) return inner_->position(offset - back);
    // With the inner stream at 100, 10 bytes pending and offset 4, the result is 100 - 6 = 94.
    // Subtracting afterwards keeps the unsigned argument from wrapping.
    return inner_->position(0) - (back - offset);
}

void ReplayStream::clearError() {
    flags_ = 0;
    inner_->clearError();
}

}  // namespace unqbz
