// Byte streams: one small polymorphic interface with sticky error flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/secret_memory.h"

namespace unqbz {

enum StreamFlag : uint32_t {
    ioError = 0x01,
    notOpen = 0x02,
    volumeMissing = 0x10,
    volumeHeaderMismatch = 0x20,
    volumeRefused = 0x40,
};

enum class StreamMode : uint32_t { read = 0, write = 1 };

// Every stream reports trouble through sticky flags; callers test error() at
// their checkpoints. Streams that serve reads straight from memory publish the
// unread bytes as [readCur_, readEnd_) so nextByte() needs no virtual call
// until that window is exhausted; readByte() must behave exactly as nextByte().
class Stream {
public:
    explicit Stream(StreamMode mode) : mode_(mode) {}
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual uint32_t flush() = 0;
    virtual uint32_t read(uint8_t* destination, uint32_t n) = 0;
    virtual uint32_t write(const uint8_t* source, uint32_t n) = 0;
    virtual uint8_t readByte() = 0;
    virtual void writeByte(uint32_t value) = 0;
    virtual uint32_t error() = 0;
    virtual uint64_t position(uint64_t offset) { return transferred_ + offset; }
    virtual void finish() {}
    virtual void clearError() { flags_ = 0; }

    // Hot-path byte fetch for range decoders: inline while the window lasts.
    uint8_t nextByte() {
        if (readCur_ != readEnd_) return *readCur_++;
        return readByte();
    }

    // The window itself, for decoders that take several bytes at once:
    // skipping k of its windowBytes() bytes is k nextByte() calls.
    size_t windowBytes() const { return static_cast<size_t>(readEnd_ - readCur_); }
    const uint8_t* window() const { return readCur_; }
    void skipWindow(size_t k) { readCur_ += k; }

    StreamMode mode() const { return mode_; }
    uint32_t ownFlags() const { return flags_; }

protected:
    uint32_t flags_ = 0;
    uint64_t transferred_ = 0;
    StreamMode mode_;
    const uint8_t* readCur_ = nullptr;
    const uint8_t* readEnd_ = nullptr;
};

// A disk file opened in binary mode.
class FileStream final : public Stream {
public:
    explicit FileStream(StreamMode mode);
    ~FileStream() override;

    uint32_t open(const std::string& name);  // flags after the attempt
    void close();
    bool isOpen() const { return file_ != nullptr; }

    uint32_t flush() override;
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override { return flags_; }

private:
    std::FILE* file_ = nullptr;
};

// A memory range read or written forwards or backwards; the memory is not owned.
// Backwards, byte k of a transfer goes to (or comes from) address
// top - k, where top is the last byte not yet moved; data() is the lowest
// address moved so far. The const attach is for reading only.
class MemoryStream final : public Stream {
public:
    MemoryStream() : Stream(StreamMode::read) {}
    explicit MemoryStream(StreamMode mode) : Stream(mode) {}

    void attach(uint8_t* address, size_t length, bool backwards);
    void attach(const uint8_t* address, size_t length) { attach(const_cast<uint8_t*>(address), length, false); }
    uint8_t* data() const;  // forwards the start; backwards the lowest address moved so far

    uint32_t flush() override { return 0; }
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override { return flags_; }
    uint64_t position(uint64_t offset) override;

private:
    size_t moved() const;  // bytes moved so far in the direction of travel
    // Clamps n to the room left (flagging an overrun) and returns moved().
    size_t claim(uint32_t& n);
    void advance(uint32_t n);

    // Forwards the cursor is readCur_ (the unread window); backwards it is the
    // index done_, counted down from the top, so no pointer ever lies before
    // the range.
    uint8_t* base_ = nullptr;
    size_t length_ = 0;
    size_t done_ = 0;  // backwards only
    bool backwards_ = false;
};

// A buffering wrapper; owns what it wraps.
class BufferedStream final : public Stream {
public:
    BufferedStream(uint32_t requested, std::unique_ptr<Stream> inner, StreamMode mode);
    ~BufferedStream() override;

    // For plaintext of an encrypted archive: the buffer is overwritten when the
    // stream goes, and by a fatal signal while it lives.
    void setWipeOnClose(bool wipe);
    uint32_t capacity() const { return capacity_; }
    Stream& inner() { return *inner_; }
    // Hands the inner stream back, dropping what is buffered; only
    // destruction may follow.
    std::unique_ptr<Stream> takeInner() { return std::move(inner_); }

    uint32_t flush() override;
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override;
    uint64_t position(uint64_t offset) override;
    void finish() override;
    void clearError() override;

private:
    bool wipeOnClose_ = false;
    std::unique_ptr<Stream> inner_;
    uint32_t capacity_;
    std::vector<uint8_t> buffer_;
    // In read mode the unread bytes are the base window [readCur_, readEnd_);
    // in write mode pending bytes are [0, writePos_).
    size_t writePos_ = 0;
    platform::SecretRegion bufferCover_;
};

}  // namespace unqbz
