// A read-only stream that keeps a copy of what it reads, so that the same
// bytes can be read once more: an encrypted archive whose cipher is found by
// trial reads its directory again under the next cipher.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/stream.h"

namespace unqbz {

// While recording, every byte read from inner is also kept. After rewind()
// reads start again at the first kept byte and go on into inner once the
// copy is used up. Owns what it wraps.
class ReplayStream final : public Stream {
public:
    explicit ReplayStream(std::unique_ptr<Stream> inner);

    // Reads start again from the first kept byte. The inner stream's flags
    // are cleared: a read beyond the copy that fails sets them again.
    void rewind();
    // Keeps nothing more; what is kept but not read again yet is still
    // delivered first, then the copy goes.
    void stopRecording();
    bool recording() const { return recording_; }

    uint32_t flush() override { return inner_->flush(); }
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override { return flags_ | inner_->error(); }
    uint64_t position(uint64_t offset) override;
    void clearError() override;

private:
    size_t pending() const { return kept_.size() - replayed_; }
    void dropUsedCopy();

    std::unique_ptr<Stream> inner_;
    // Invariant: [replayed_, kept_.size()) is what is read next, before inner.
    std::vector<uint8_t> kept_;
    size_t replayed_ = 0;
    bool recording_ = true;
};

}  // namespace unqbz
