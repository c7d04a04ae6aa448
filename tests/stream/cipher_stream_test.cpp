// The decrypting stream: the reading examples, bulk against byte-wise
// reading, short inner reads (volume boundaries) and a cut last unit.
#include "stream/cipher_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "crypto/block_cipher.h"

namespace unqbz {
namespace {

// The encrypting and the decrypting cipher both start their chain from this value; with two
// different values the first unit would not decrypt to its plaintext.
const std::array<uint8_t, 16> kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The seed is fixed, so two calls with the same n give the same bytes and a failure can be
// repeated.
std::vector<uint8_t> plainBytes(size_t n) {
    std::mt19937 gen(11);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// Each call returns a new cipher whose chain stands at kIv. Chaining moves that state on, so the
// object that encrypted the data can't be reused to decrypt it; encrypted() and Rig each ask for
// their own.
std::unique_ptr<BlockCipher> cipherFor(CipherId id) {
    auto c = createCipher(id);
    std::vector<uint8_t> key(keyLength(id), 0x42);
    EXPECT_EQ(c->setKey(key), 0);
    c->setChain(kIv);
    return c;
}

// The plaintext zero-padded to whole units, encrypted.
std::vector<uint8_t> encrypted(CipherId id, std::vector<uint8_t> plain) {
    // Rounds up to a multiple of 16: 1000 becomes 62 * 16 + 16 = 1008, while 48 stays 48. The unit
    // is 16 bytes for ciphers with 8-byte blocks too.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    cipherFor(id)->encryptChained(plain.data(), plain.size() / 16);
    return plain;
}

// A source that hands out at most `step` bytes per read and counts the bytes taken.
class SlicedSource final : public Stream {
public:
    SlicedSource(std::vector<uint8_t> data, uint32_t step) : Stream(StreamMode::read), data_(std::move(data)), step_(step) {}
    uint32_t flush() override { return 0; }
    uint32_t read(uint8_t* destination, uint32_t n) override {
        // The smallest of request, step and remainder wins. At the end this gives 0 and sets no
        // flag, so the stream above must notice a cut unit from the short count.
        const auto k = static_cast<uint32_t>(std::min<size_t>({n, step_, data_.size() - pos_}));
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), k, destination);
        pos_ += k;
        transferred_ += k;
        ++reads;
        return k;
    }
    uint32_t write(const uint8_t*, uint32_t) override { return 0; }
    uint8_t readByte() override { return 0; }
    void writeByte(uint32_t) override {}
    uint32_t error() override { return flags_; }
    size_t taken() const { return pos_; }
    int reads = 0;

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    uint32_t step_;
};

// The stream owns the source, and the raw pointer is kept just to look at its counters. It is
// valid as long as the stream lives, even after the stream has been moved elsewhere.
struct Rig {
    // The default step is far above the size of the test data, so the source then never shortens a
    // read.
    Rig(CipherId id, const std::vector<uint8_t>& ciphertext, uint32_t step = 1u << 30) {
        auto inner = std::make_unique<SlicedSource>(ciphertext, step);
        // Must come before the move on the next line, which leaves inner null.
        source = inner.get();
        stream = std::make_unique<CipherStream>(cipherFor(id), std::move(inner));
    }
    SlicedSource* source;
    std::unique_ptr<CipherStream> stream;
};

TEST(CipherStream, ReadingExampleFortyOfFortyEight) {
    const std::vector<uint8_t> plain = plainBytes(48);
    Rig rig(CipherId::aes, encrypted(CipherId::aes, plain));
    std::vector<uint8_t> out(48);
    // 40 bytes hold two whole units, so 32 are returned. The third unit is fetched as well, which
    // is why the source has given 48.
    EXPECT_EQ(rig.stream->read(out.data(), 40), 32u);
    EXPECT_EQ(rig.source->taken(), 48u);
    const int reads = rig.source->reads;
    // The 16 bytes kept from the first call are handed out in two halves, without another read of
    // the source.
    EXPECT_EQ(rig.stream->read(out.data() + 32, 8), 8u);
    EXPECT_EQ(rig.stream->read(out.data() + 40, 8), 8u);
    EXPECT_EQ(rig.source->reads, reads);  // the third unit came from the stream's own block
    EXPECT_EQ(out, plain);
    EXPECT_EQ(rig.stream->error(), 0u);
}

TEST(CipherStream, BulkAndBytewiseReadingAgreeForEveryCipher) {
    const std::vector<uint8_t> plain = plainBytes(1000);
    for (CipherId id : {CipherId::aes, CipherId::blowfish, CipherId::cast128, CipherId::tripleDes, CipherId::serpent,
                        CipherId::twofish}) {
        SCOPED_TRACE(cipherName(static_cast<uint32_t>(id)));
        const std::vector<uint8_t> ciphertext = encrypted(id, plain);
        // Two independent rigs over the same ciphertext, since reading moves both the chain and
        // the source.
        Rig bulk(id, ciphertext), bytes(id, ciphertext);
        std::vector<uint8_t> a(1000), b(1000);
        EXPECT_EQ(bulk.stream->read(a.data(), 1000), 992u);  // whole units; the rest waits
        // The last 8 plaintext bytes sit in unit 63, whose other half is the zero padding added by
        // encrypted().
        EXPECT_EQ(bulk.stream->read(a.data() + 992, 8), 8u);
        for (auto& c : b) c = bytes.stream->readByte();
        EXPECT_EQ(a, plain);
        EXPECT_EQ(b, plain);
        EXPECT_EQ(bytes.stream->error(), 0u);
    }
}

// A volume boundary may end an inner read anywhere, even inside a unit; the
// buffer above asks in multiples of 16 and must get the same plaintext.
TEST(CipherStream, ShortInnerReadsGiveTheSamePlaintext) {
    const std::vector<uint8_t> plain = plainBytes(20000);
    // Steps below, at and just above the unit of 16; 1000 ends in the middle of a unit (62.5), and
    // 4099 is just above the buffer's 4096.
    for (uint32_t step : {1u, 7u, 15u, 16u, 17u, 1000u, 4099u}) {
        SCOPED_TRACE(step);
        Rig rig(CipherId::twofish, encrypted(CipherId::twofish, plain), step);
        BufferedStream buffered(4096, std::move(rig.stream), StreamMode::read);
        std::vector<uint8_t> out(plain.size());
        // Bulk, single bytes, then bulk again, so that the change between the two ways of reading
        // also falls inside buffered data.
        EXPECT_EQ(buffered.read(out.data(), 5000), 5000u);
        for (size_t i = 5000; i < 6000; ++i) out[i] = buffered.readByte();
        EXPECT_EQ(buffered.read(out.data() + 6000, 14000), 14000u);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(buffered.error(), 0u);
    }
}

TEST(CipherStream, AnIncompleteUnitIsNotDelivered) {
    std::vector<uint8_t> ciphertext = encrypted(CipherId::serpent, plainBytes(64));
    // 56 bytes are three whole units and 8 bytes of the fourth.
    ciphertext.resize(56);
    Rig bulk(CipherId::serpent, ciphertext);
    std::vector<uint8_t> out(64);
    EXPECT_EQ(bulk.stream->read(out.data(), 64), 48u);
    EXPECT_NE(bulk.stream->error() & ioError, 0u);
    Rig bytes(CipherId::serpent, ciphertext);
    // The three whole units come out without an error; the flag appears at byte 49, the first that
    // needs the cut unit.
    for (int i = 0; i < 48; ++i) bytes.stream->readByte();
    EXPECT_EQ(bytes.stream->error(), 0u);
    bytes.stream->readByte();
    EXPECT_NE(bytes.stream->error() & ioError, 0u);
    Rig small(CipherId::serpent, ciphertext);
    EXPECT_EQ(small.stream->read(out.data(), 48), 48u);
    // Even a request smaller than a unit gets none of the 8 leftover bytes.
    EXPECT_EQ(small.stream->read(out.data(), 10), 0u);
}

TEST(CipherStream, PositionRoundsUpToWholeUnits) {
    Rig rig(CipherId::aes, encrypted(CipherId::aes, plainBytes(64)));
    // Asking about 1 byte ahead counts as a whole unit of 16, because the source can't be consumed
    // in smaller steps; 0 ahead adds nothing.
    EXPECT_EQ(rig.stream->position(1), rig.source->position(0) + 16);
    EXPECT_EQ(rig.stream->position(0), rig.source->position(0));
    uint8_t b[3];
    rig.stream->read(b, 3);  // one unit fetched, 3 bytes of it handed out
    EXPECT_EQ(rig.stream->position(0), rig.source->position(16));
}

TEST(CipherStream, IsReadOnlyAndNeedsACipher) {
    Rig rig(CipherId::aes, encrypted(CipherId::aes, plainBytes(16)));
    uint8_t b = 0;
    // A write is refused through the count and the flag, not by an exception; a missing cipher is
    // refused at construction.
    EXPECT_EQ(rig.stream->write(&b, 1), 0u);
    EXPECT_NE(rig.stream->error() & ioError, 0u);
    // The inner stream is valid here, so the null cipher alone must cause the exception.
    EXPECT_THROW(CipherStream(nullptr, std::make_unique<MemoryStream>()), std::invalid_argument);
}

}  // namespace
}  // namespace unqbz
