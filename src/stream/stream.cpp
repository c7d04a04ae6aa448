/*
 * Moves bytes to and from files, memory ranges and a buffer placed before another stream. Failures
 * collect in flags_ and stay there until clearError() or, for memory, a new attach(). Memory read
 * forwards and a buffer in read mode expose their unread bytes as [readCur_, readEnd_), which
 * callers may advance inline, so positions there are worked out from the cursor. A buffer in write
 * mode gathers bytes that flush() hands on; finish() or flush() has to run before destruction,
 * because the destructor writes nothing out.
 */
#include "stream/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace unqbz {

// ---------------------------------------------------------------- FileStream

FileStream::FileStream(StreamMode mode) : Stream(mode) {}

// The result of this close is dropped; a writer that has to know about lost data calls close() and
// tests error() first.
FileStream::~FileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

// Flags from earlier use are kept and returned as well, so a nonzero result need not come from
// this attempt.
uint32_t FileStream::open(const std::string& name) {
    close();
    file_ = std::fopen(name.c_str(), mode_ == StreamMode::write ? "wb" : "rb");
    if (file_ == nullptr) flags_ |= notOpen;
    return flags_;
}

void FileStream::close() {
    if (file_ == nullptr) return;
    // Closing flushes the library's buffer; a failure there means lost data.
    if (std::fclose(file_) != 0 && mode_ == StreamMode::write) flags_ |= ioError;
    file_ = nullptr;
}

uint32_t FileStream::flush() { return 0; }

uint32_t FileStream::read(uint8_t* destination, uint32_t n) {
    if (file_ == nullptr) {
        if (n != 0) flags_ |= notOpen;
        return 0;
    }
    if (n == 0) return 0;
    // A short count sets no flag here; the caller judges it, as BufferedStream::read() does by
    // counting empty reads.
    const size_t got = std::fread(destination, 1, n, file_);
    transferred_ += got;
    return static_cast<uint32_t>(got);
}

uint32_t FileStream::write(const uint8_t* source, uint32_t n) {
    if (file_ == nullptr) {
        if (n != 0) flags_ |= notOpen;
        return 0;
    }
    if (n == 0) return 0;
    const size_t put = std::fwrite(source, 1, n, file_);
    transferred_ += put;
    // Unlike a short read (the end of the file), a short write is lost data.
    if (put != n) flags_ |= ioError;
    return static_cast<uint32_t>(put);
}

uint8_t FileStream::readByte() {
    if (file_ == nullptr) {
        flags_ |= notOpen | ioError;
        return 0;
    }
    const int c = std::fgetc(file_);
    if (c == EOF) {
        // Unlike read(), the end of the file is flagged here, since the returned 0 could also be a
        // real byte.
        flags_ |= ioError;
        return 0;
    }
    ++transferred_;
    return static_cast<uint8_t>(c);
}

void FileStream::writeByte(uint32_t value) {
    if (file_ == nullptr) {
        flags_ |= notOpen | ioError;
        return;
    }
    if (std::fputc(static_cast<int>(value & 0xFF), file_) == EOF) {
        flags_ |= ioError;
        return;
    }
    ++transferred_;
}

// -------------------------------------------------------------- MemoryStream
//
// Forwards, the position is readCur_ itself and [readCur_, readEnd_) is what
// is left, so nextByte() serves the range without a virtual call; writes move
// the same cursor. Backwards, the window stays empty and done_ counts the
// bytes moved from the top of the range down.

void MemoryStream::attach(uint8_t* address, size_t length, bool backwards) {
    flags_ = 0;
    base_ = address;
    // A null address gets length 0, so any transfer of one byte or more is an overrun and the null
    // base is never dereferenced.
    length_ = address == nullptr ? 0 : length;
    done_ = 0;
    backwards_ = backwards;
    if (backwards_ || base_ == nullptr) {
        // The empty window sends each nextByte() to readByte(), which knows how to count
        // downwards.
        readCur_ = readEnd_ = nullptr;
    } else {
        readCur_ = base_;
        readEnd_ = base_ + length_;
    }
}

size_t MemoryStream::moved() const {
    if (backwards_) return done_;
    // Taken from the cursor because nextByte() and skipWindow() move it without touching any
    // counter.
    return base_ == nullptr ? 0 : static_cast<size_t>(readCur_ - base_);
}

uint8_t* MemoryStream::data() const {
    // With length 10 and 3 bytes moved this is base_ + 7; before the first move it is one past the
    // end.
    if (backwards_) return base_ + (length_ - done_);
    return base_;
}

uint64_t MemoryStream::position(uint64_t offset) { return moved() + offset; }

size_t MemoryStream::claim(uint32_t& n) {
    const size_t done = moved();
    const size_t room = length_ - done;
    if (n > room) {
        flags_ |= ioError;
        // With 3 bytes of room a request for 5 becomes 3 and sets ioError. The cast loses nothing,
        // as room is below n here.
        n = static_cast<uint32_t>(room);
    }
    return done;
}

void MemoryStream::advance(uint32_t n) {
    if (!backwards_) readCur_ += n;
    else done_ += n;
}

uint32_t MemoryStream::write(const uint8_t* source, uint32_t n) {
    const size_t done = claim(n);
    if (n == 0) return 0;
    // memmove allows the caller's bytes to overlap the range. Backwards, with length 10 and 3
    // moved, the first source byte goes to index 6 and the next to index 5.
    if (!backwards_) std::memmove(base_ + done, source, n);
    else
        for (uint32_t i = 0; i < n; ++i) base_[length_ - 1 - (done + i)] = source[i];
    advance(n);
    return n;
}

uint32_t MemoryStream::read(uint8_t* destination, uint32_t n) {
    const size_t done = claim(n);
    if (n == 0) return 0;
    if (!backwards_) std::memmove(destination, base_ + done, n);
    else
        for (uint32_t i = 0; i < n; ++i) destination[i] = base_[length_ - 1 - (done + i)];
    advance(n);
    return n;
}

uint8_t MemoryStream::readByte() {
    if (!backwards_) {
        if (readCur_ == readEnd_) {
            flags_ |= ioError;
            return 0;
        }
        return *readCur_++;
    }
    if (done_ == length_) {
        flags_ |= ioError;
        return 0;
    }
    // Counting first gives the index directly: with length 10 the first byte is at 10 - 1 = 9.
    ++done_;
    return base_[length_ - done_];
}

void MemoryStream::writeByte(uint32_t value) {
    const auto b = static_cast<uint8_t>(value & 0xFF);
    if (!backwards_) {
        if (readCur_ == readEnd_) {
            flags_ |= ioError;
            return;
        }
        // readCur_ points to const bytes, so the store goes through base_ at the same index.
        base_[readCur_ - base_] = b;
        ++readCur_;
        return;
    }
    if (done_ == length_) {
        flags_ |= ioError;
        return;
    }
    ++done_;
    base_[length_ - done_] = b;
}

// ------------------------------------------------------------ BufferedStream

namespace {
// Rounds down to a multiple of 16 with a floor of 4096: 5000 gives 4992, and 100 gives 4096.
uint32_t roundedCapacity(uint32_t requested) {
    return std::max<uint32_t>(requested & ~uint32_t{15}, 0x1000);
}
}  // namespace

BufferedStream::BufferedStream(uint32_t requested, std::unique_ptr<Stream> inner, StreamMode mode)
    : Stream(mode), inner_(std::move(inner)), capacity_(roundedCapacity(requested)) {
    buffer_.resize(capacity_);  // std::bad_alloc when memory runs out
    readCur_ = readEnd_ = buffer_.data();
    writePos_ = 0;
    if (mode_ == StreamMode::write) readCur_ = readEnd_ = nullptr;  // no read window while writing
}

BufferedStream::~BufferedStream() {
    bufferCover_.release();
    if (wipeOnClose_) platform::scrubMemory(buffer_.data(), buffer_.size());
}

void BufferedStream::setWipeOnClose(bool wipe) {
    wipeOnClose_ = wipe;
    // The covered address stays valid because buffer_ is sized once, in the constructor, and never
    // reallocated.
    if (wipe) bufferCover_.cover(buffer_.data(), buffer_.size());
    else bufferCover_.release();
}

// In read mode this fetches more input and returns the number of bytes gained; in write mode it
// empties the buffer into the inner stream and returns the number taken.
uint32_t BufferedStream::flush() {
    if (mode_ == StreamMode::read) {
        uint8_t* const start = buffer_.data();
        uint32_t count = 0;
        if (readCur_ == readEnd_) {
            count = inner_->read(start, capacity_);
            count = std::min(count, capacity_);
            readCur_ = start;
            readEnd_ = start + count;
        } else {
            // Top up behind the unread bytes.
            const auto filled = static_cast<uint32_t>(readEnd_ - start);
            // Unread bytes are not shifted down, so only the space behind readEnd_ can be filled:
            // with capacity 4096 and 3000 filled, at most 1096 bytes are requested. A full buffer
            // returns 0 without an inner read.
            if (filled < capacity_) {
                count = inner_->read(start + filled, capacity_ - filled);
                count = std::min(count, capacity_ - filled);
                readEnd_ += count;
            }
        }
        inner_->flush();
        return count;
    }
    uint32_t written = 0;
    if (writePos_ > 0) {
        const auto pending = static_cast<uint32_t>(writePos_);
        written = inner_->write(buffer_.data(), pending);
        // Pending bytes the inner stream did not take are lost: say so.
        if (written != pending) flags_ |= ioError;
        // Reset even after a short write: the remainder is not retried, and later writes always
        // find room.
        writePos_ = 0;
    }
    inner_->flush();
    return written;
}

uint32_t BufferedStream::read(uint8_t* destination, uint32_t n) {
    if (n == 0) return 0;
    if (mode_ != StreamMode::read) {
        flags_ |= ioError;
        return 0;
    }
    uint32_t delivered = 0;
    int failures = 0;
    while (delivered < n) {
        // Includes the inner stream's flags, so an error found during a fetch ends the loop on the
        // next round, with the bytes already delivered still counted.
        if (error() != 0) return delivered;
        const uint32_t remaining = n - delivered;
        if (readCur_ < readEnd_) {
            const uint32_t k = std::min<uint32_t>(remaining, static_cast<uint32_t>(readEnd_ - readCur_));
            std::memcpy(destination + delivered, readCur_, k);
            readCur_ += k;
            delivered += k;
            continue;
        }
        uint32_t got;
        if (remaining >= capacity_) {
            // The window is empty, so whole multiples of the capacity can bypass the buffer
            // without breaking the order. With capacity 4096 and 10000 bytes remaining, 8192 go
            // straight to the caller and 1808 come through the buffer.
            const uint32_t want = remaining - remaining % capacity_;
            got = std::min(inner_->read(destination + delivered, want), want);
            delivered += got;
        } else {
            got = flush();
        }
        if (got == 0) {
            // One empty fetch is tolerated; a second in a row sets ioError and ends the read. Any
            // progress resets the count.
            if (++failures > 1) {
                flags_ |= ioError;
                return delivered;
            }
        } else {
            failures = 0;
        }
    }
    return n;
}

uint32_t BufferedStream::write(const uint8_t* source, uint32_t n) {
    if (n == 0 || flags_ != 0) return 0;
    if (mode_ != StreamMode::write) {
        flags_ |= ioError;
        return 0;
    }
    uint32_t accepted = 0;
    for (;;) {
        const uint32_t room = capacity_ - static_cast<uint32_t>(writePos_);
        const uint32_t k = std::min(n - accepted, room);
        // k is 0 when writeByte() left the buffer full; the flush below then makes room.
        if (k != 0) std::memcpy(buffer_.data() + writePos_, source + accepted, k);
        writePos_ += k;
        accepted += k;
        if (writePos_ == capacity_) {
            flush();
            const uint32_t remaining = n - accepted;
            // The buffer has just been emptied, so a direct write keeps the order. With capacity
            // 4096, 96 bytes pending and n = 10000, 4000 fill the buffer, 4096 go direct and the
            // next round buffers 1904.
            if (flags_ == 0 && remaining >= capacity_) {
                const uint32_t want = remaining - remaining % capacity_;
                const uint32_t put = std::min(inner_->write(source + accepted, want), want);
                accepted += put;
                if (put != want) flags_ |= ioError;
            }
        }
        // A full count can be returned although the flush above failed, so callers have to test
        // error() too.
        if (accepted == n) return n;
        if (flags_ != 0) return accepted;
    }
}

uint8_t BufferedStream::readByte() {
    if (mode_ != StreamMode::read) {
        flags_ |= ioError;
        return 0;
    }
    if (readCur_ >= readEnd_) {
        flush();
        if (readCur_ >= readEnd_) {
            flags_ |= ioError;
            return 0;
        }
    }
    return *readCur_++;
}

void BufferedStream::writeByte(uint32_t value) {
    if (mode_ != StreamMode::write) {
        flags_ |= ioError;
        return;
    }
    // A full buffer is emptied only when the next byte arrives. flush() resets writePos_ even on
    // failure, which keeps the store below in range.
    if (writePos_ >= capacity_) flush();
    buffer_[writePos_++] = static_cast<uint8_t>(value & 0xFF);
}

uint32_t BufferedStream::error() { return flags_ | inner_->error(); }

uint64_t BufferedStream::position(uint64_t offset) {
    const uint64_t pending = mode_ == StreamMode::read ? static_cast<uint64_t>(readCur_ - buffer_.data()) : writePos_;
    return inner_->position(offset + pending);
}

void BufferedStream::finish() {
    // Buffered bytes have to reach the inner stream before it finishes. In read mode a flush would
    // fetch input instead, so it is left out.
    if (mode_ == StreamMode::write) flush();
    inner_->finish();
}

void BufferedStream::clearError() {
    flags_ = 0;
    inner_->clearError();
}

}  // namespace unqbz
