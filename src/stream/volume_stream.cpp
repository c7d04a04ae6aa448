/*
 * Presents numbered volume files as one continuous input. Both read and readByte compare
 * volumePosition_ with volumeSize_ and call nextVolume when the current file is used up; that
 * closes the inner file, forms the next name, opens it and checks the header bytes. Failures there
 * are kept in flags_, which stops further volume changes until clearError resets it.
 */
#include "stream/volume_stream.h"

#include <algorithm>
#include <cstdio>

namespace unqbz {

std::optional<std::string> volumeFileName(const std::string& archiveName, uint32_t number) {
    const size_t slash = archiveName.find_last_of("/\\");
    const size_t dot = archiveName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03u", number);
    return archiveName.substr(0, dot + 1) + digits;
}

VolumeStream::VolumeStream(std::unique_ptr<FileStream> inner, uint32_t volumeSize, std::string archiveName,
                           std::span<const uint8_t> header)
    : Stream(StreamMode::read),
      inner_(std::move(inner)),
      volumeSize_(volumeSize),
      archiveName_(std::move(archiveName)),
      currentName_(archiveName_),
      header_(header.begin(), header.end()) {
    volumePosition_ = static_cast<uint32_t>(inner_->position(0));
}

bool VolumeStream::nextVolume() {
    if (flags_ != 0) return false;
    if (volumePosition_ < volumeSize_) return true;
    // The gate is asked before any state changes, so after a refusal a later call tries the same
    // volume number again.
    if (gate_ && !gate_()) return false;
    std::optional<std::string> name = volumeFileName(archiveName_, volumeNumber_);
    ++volumeNumber_;
    inner_->close();
    if (!name) {
        flags_ |= volumeMissing;
        return false;
    }
    currentName_ = std::move(*name);
    if (confirm_ && !confirm_(currentName_)) {
        flags_ |= volumeRefused;
        return false;
    }
    inner_->open(currentName_);
    if (!inner_->isOpen()) {
        flags_ |= volumeMissing;
        return false;
    }
    for (uint8_t expected : header_) {
        // The byte is read before error() is asked, so a short file fails even if the value
        // returned happens to match.
        if (inner_->readByte() != expected || inner_->error() != 0) {
            flags_ |= volumeHeaderMismatch;
            return false;
        }
    }
    transferred_ += volumePosition_;
    volumePosition_ = static_cast<uint32_t>(header_.size());
    return true;
}

uint32_t VolumeStream::read(uint8_t* destination, uint32_t n) {
    if (n == 0 || error() != 0) return 0;
    if (volumePosition_ >= volumeSize_ && !nextVolume()) return 0;
    // The inner min keeps the subtraction from wrapping when a header longer than volumeSize_
    // leaves volumePosition_ above it; k is then 0.
    const uint32_t k = std::min(n, volumeSize_ - std::min(volumePosition_, volumeSize_));
    const uint32_t got = k == 0 ? 0 : std::min(inner_->read(destination, k), k);
    volumePosition_ += got;
    if (got == 0) flags_ |= ioError;  // a volume that ends early
    return got;
}

uint8_t VolumeStream::readByte() {
    if (volumePosition_ >= volumeSize_ && !nextVolume()) {
        flags_ |= ioError;
        return 0;
    }
    ++volumePosition_;
    return inner_->readByte();
}

uint32_t VolumeStream::write(const uint8_t*, uint32_t n) {
    if (n != 0) flags_ |= ioError;
    return 0;
}

void VolumeStream::writeByte(uint32_t) { flags_ |= ioError; }

uint64_t VolumeStream::position(uint64_t offset) {
    const uint64_t d = uint64_t{volumePosition_} + offset;
    if (volumeSize_ == 0 || d <= volumeSize_) return inner_->position(offset);
    const uint64_t headerLength = header_.size();
    const uint64_t q = d / volumeSize_;
    // Headers take up room too and can push the target over one more boundary. With volumeSize_
    // 100, a 10-byte header and d = 195, q is 1 but q2 is 205 / 100 = 2, so two headers are added.
    const uint64_t q2 = (d + q * headerLength) / volumeSize_;
    return inner_->position(offset + q2 * headerLength);
}

void VolumeStream::clearError() {
    flags_ = 0;
    inner_->clearError();
}

}  // namespace unqbz
