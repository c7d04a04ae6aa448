// Arbitrary ciphertext through the decrypting stream, read in an input-chosen
// mix of bulk reads, short reads and single bytes over an inner stream that
// stops short at input-chosen points (as volume boundaries do). Whatever the
// pattern, the stream must deliver exactly the plaintext of one chained
// decryption of the whole units, and nothing of a cut last unit.
// Bytes 0-2: cipher (mod 6), inner read limit, read pattern seed; then the
// key (the cipher's key length), 16 bytes of chain, the ciphertext.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/block_cipher.h"
#include "stream/cipher_stream.h"
#include "stream/stream.h"

using namespace unqbz;

namespace {

// Hands out at most `limit` bytes per read, fewer at some points.
class ChoppySource final : public Stream {
public:
    ChoppySource(const uint8_t* data, size_t size, uint32_t limit)
        : Stream(StreamMode::read), data_(data), size_(size), limit_(limit) {}
    uint32_t flush() override { return 0; }
    uint32_t read(uint8_t* destination, uint32_t n) override {
        uint32_t k = std::min<uint32_t>(n, limit_);
        k = static_cast<uint32_t>(std::min<size_t>(k, size_ - pos_));
        if (k > 1 && (pos_ + k) % 13 == 0) --k;  // an uneven cut now and then
        std::memcpy(destination, data_ + pos_, k);
        pos_ += k;
        transferred_ += k;
        return k;
    }
    uint32_t write(const uint8_t*, uint32_t) override { return 0; }
    uint8_t readByte() override {
        if (pos_ == size_) {
            flags_ |= ioError;
            return 0;
        }
        ++transferred_;
        return data_[pos_++];
    }
    void writeByte(uint32_t) override {}
    uint32_t error() override { return flags_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t limit_;
};

std::unique_ptr<BlockCipher> keyed(CipherId id, const uint8_t* key, const uint8_t* chain) {
    std::unique_ptr<BlockCipher> c = createCipher(id);
    if (!c || c->setKey(std::span<const uint8_t>(key, keyLength(id))) != 0) __builtin_trap();
    c->setChain(std::span<const uint8_t, 16>(chain, 16));
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto id = static_cast<CipherId>(1 + data[0] % 6);
    const uint32_t limit = 1 + data[1];
    uint32_t pattern = data[2] | 1u;
    const size_t keyBytes = keyLength(id);
    if (size < 3 + keyBytes + 16) return 0;
    const uint8_t* key = data + 3;
    const uint8_t* chain = key + keyBytes;
    const uint8_t* ciphertext = chain + 16;
    const size_t length = size - (ciphertext - data);

    const size_t whole = length / 16 * 16;
    std::vector<uint8_t> expected(ciphertext, ciphertext + whole);
    keyed(id, key, chain)->decryptChained(expected.data(), whole / 16);

    CipherStream stream(keyed(id, key, chain), std::make_unique<ChoppySource>(ciphertext, length, limit));
    std::vector<uint8_t> got;
    std::vector<uint8_t> piece(4096);
    bool ended = false;  // by an error or an empty read after all units
    for (int step = 0; step < 100000 && !ended; ++step) {
        pattern = pattern * 1103515245u + 12345u;
        const uint32_t kind = (pattern >> 16) % 4;
        if (kind == 0) {
            const uint8_t b = stream.readByte();
            if (stream.error() == 0) got.push_back(b);
            ended = stream.error() != 0;
            continue;
        }
        const uint32_t n = kind == 1 ? 1 + (pattern >> 20) % 15 : kind == 2 ? 16 + (pattern >> 18) % 4000 : 16 * (1 + (pattern >> 20) % 200);
        const uint32_t k = stream.read(piece.data(), std::min<uint32_t>(n, static_cast<uint32_t>(piece.size())));
        if (k > n) __builtin_trap();
        got.insert(got.end(), piece.begin(), piece.begin() + k);
        ended = stream.error() != 0 || (k == 0 && got.size() >= whole);
    }
    if (got.size() > whole || !std::equal(got.begin(), got.end(), expected.begin())) __builtin_trap();
    // Nothing but the end of the ciphertext stops the stream.
    if (ended && got.size() != whole) __builtin_trap();
    return 0;
}
