/*
 * Checks the checksum methods, picked by number, against known digests, against their own results
 * when the input is split or the object reused, and against slow reference loops written out here.
 * An object is used in a fixed order: reset, then updates, then finish, which returns a pointer
 * into the object's own buffer, so a digest has to be copied out while the object lives. Digests
 * are compared as bytes, or as one number read with its first byte highest. The last tests cover
 * cut-off digest output and the comparison of a digest with one stored in a stream.
 */
#include "crypto/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace unqbz {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Takes two digits per byte, so "b4c8" gives B4 C8. Writing the bound as i + 1 < size avoids an
// unsigned underflow on an empty string and drops an odd last digit.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The returned vector is built before c is destroyed, while d still points into its buffer.
std::vector<uint8_t> digestOf(uint32_t method, const std::vector<uint8_t>& data) {
    auto c = createChecksum(method);
    c->reset();
    c->update(data.data(), data.size());
    const uint8_t* d = c->finish();
    EXPECT_EQ(d, c->digestBuffer());
    return {d, d + c->digestLength()};
}

const std::string kCheck = "123456789";
// At 56 bytes the padding mark and 8-byte length no longer fit into one 64-byte hash block (56 + 1
// + 8 = 65), so MD5, SHA-1 and SHA-256 must each run a second one.
const std::string k56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kMillion(1000000, 'a');

// The input is held by pointer, so the million-byte string is not copied into each case; it must
// outlive the table, which the namespace-level strings do.
struct Vector {
    uint32_t method;
    const std::string* input;
    const char* hex;
};

const std::string kEmpty;
const std::string kAbc = "abc";

TEST(Checksum, KnownValues) {
    const Vector cases[] = {
        {1, &kCheck, "b4c8"},
        {2, &kCheck, "cbf43926"},
        {3, &kCheck, "091e01de"},
        {4, &kCheck, "0d080336"},
        {4, &kEmpty, "00000001"},
        {4, &kAbc, "00636267"},
        {2, &kEmpty, "00000000"},
        {3, &kEmpty, "00000001"},
        {5, &kEmpty, "d41d8cd98f00b204e9800998ecf8427e"},
        {5, &kAbc, "900150983cd24fb0d6963f7d28e17f72"},
        {5, &k56, "8215ef0796a20bcaaae116d3876c664a"},
        {5, &kMillion, "7707d6ae4e027c70eea2a935c2296f21"},
        {6, &kEmpty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {6, &kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {6, &k56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {6, &kMillion, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {7, &kEmpty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {7, &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {7, &k56, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {7, &kMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : cases) {
        SCOPED_TRACE(std::string(checkMethodName(v.method)) + " over " + std::to_string(v.input->size()) + " bytes");
        EXPECT_EQ(digestOf(v.method, bytes(*v.input)), fromHex(v.hex));
    }
}

TEST(Checksum, NamesLengthsAndFactory) {
    const char* names[] = {"none", "CRC16", "CRC32", "Adler32", "Sum32", "MD5", "SHA1", "SHA256"};
    const uint32_t lengths[] = {0, 2, 4, 4, 4, 16, 20, 32};
    for (uint32_t m = 0; m < 8; ++m) {
        EXPECT_STREQ(checkMethodName(m), names[m]);
        EXPECT_EQ(checkMethodDigestLength(m), lengths[m]);
        auto c = createChecksum(m);
        // Method 0 has a name and a length of 0 but no object, and the hash factory also refuses 1
        // to 4, which the general factory accepts.
        EXPECT_EQ(c == nullptr, m == 0);
        if (c) {
            EXPECT_EQ(c->digestLength(), lengths[m]);
        }
        EXPECT_EQ(createHashChecksum(m) != nullptr, m >= 5);
    }
    // 256 + 5 has 5 as its low byte, so a lookup that cut the number down to a byte would wrongly
    // find MD5.
    for (uint32_t m : {8u, 255u, 256u + 5, 0xFFFFFFFFu}) {
        EXPECT_STREQ(checkMethodName(m), "none");
        EXPECT_EQ(checkMethodDigestLength(m), 0u);
        EXPECT_EQ(createChecksum(m), nullptr);
        EXPECT_EQ(createHashChecksum(m), nullptr);
    }
}

// Split feeding, zero-length updates and reuse after reset all give the one-call digest.
TEST(Checksum, SplitFeedingAndReuse) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(1000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (uint32_t m = 1; m <= 7; ++m) {
        SCOPED_TRACE(checkMethodName(m));
        for (const std::vector<uint8_t>& input : {bytes(kCheck), data}) {
            const std::vector<uint8_t> whole = digestOf(m, input);
            auto c = createChecksum(m);
            for (int round = 0; round < 2; ++round) {  // second round reuses the object
                c->reset();
                size_t at = 0;
                // The nine check bytes go in as 1, 2, 0, 3, 3. In the longer input, the 70 crosses
                // a 64-byte block boundary, and the 64 starts at byte 84, 20 bytes into a block,
                // so a full block's worth arrives while one is partly filled.
                const size_t pieces[] = {1, 2, 0, 3, 3, 70, 5, 64, 1};
                // A zero piece leaves at unchanged and the loop simply moves on to the next size;
                // it ends because the other sizes advance. The last piece is cut to what is left:
                // for 1000 bytes, a 64 at offset 978 becomes 22.
                for (size_t k = 0; at < input.size(); k = (k + 1) % std::size(pieces)) {
                    const size_t len = std::min(pieces[k], input.size() - at);
                    c->update(input.data() + at, len);
                    at += len;
                }
                const uint8_t* d = c->finish();
                EXPECT_EQ(std::vector<uint8_t>(d, d + c->digestLength()), whole);
            }
        }
    }
}

// Works bit by bit from the lowest bit, with the polynomial in reflected form. init doubles as the
// final XOR, so no input gives init ^ init = 0. With 16-bit arguments the value stays within 16
// bits, because it is only shifted right.
uint32_t referenceCrc(uint32_t poly, uint32_t init, const uint8_t* p, size_t n) {
    uint32_t crc = init;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ poly : crc >> 1;
    }
    return crc ^ init;
}

// Reduces both sums after each byte, so neither can overflow and each fits its 16-bit half. The
// single byte 97 gives s1 = 98 and s2 = 98, packed as 0x00620062.
uint32_t referenceAdler(const uint8_t* p, size_t n) {
    uint32_t s1 = 1, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        s1 = (s1 + p[i]) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return s2 << 16 | s1;
}

// Reads the first byte as the highest, so B4 C8 becomes 0xB4C8. More than four bytes would push
// the first ones out, so this suits only the short checksums.
uint32_t be(const std::vector<uint8_t>& d) {
    uint32_t v = 0;
    for (uint8_t b : d) v = v << 8 | b;
    return v;
}

// A large buffer at an odd start, all 0xFF in part (worst case for the Adler sums),
// against bitwise and byte-at-a-time references.
TEST(Checksum, LargeMisalignedBufferMatchesReference) {
    std::mt19937 rng(11);
    std::vector<uint8_t> storage(300001);
    for (auto& b : storage) b = static_cast<uint8_t>(rng());
    // A run of 59000 bytes is far longer than the 5552 that 32-bit Adler sums can take between
    // reductions, so reducing too rarely would show up here.
    std::fill(storage.begin() + 1000, storage.begin() + 60000, 0xFF);
    for (size_t offset : {size_t{1}, size_t{3}, size_t{7}}) {
        // The same bytes copied to the start of a fresh allocation; the last check of the loop
        // compares this copy with the odd-addressed original.
        const std::vector<uint8_t> data(storage.begin() + static_cast<std::ptrdiff_t>(offset), storage.end());
        const uint8_t* p = storage.data() + offset;
        const size_t n = storage.size() - offset;
        auto run = [&](uint32_t m) {
            auto c = createChecksum(m);
            c->reset();
            c->update(p, n);
            const uint8_t* d = c->finish();
            return be({d, d + c->digestLength()});
        };
        EXPECT_EQ(run(1), referenceCrc(0xA001, 0xFFFF, p, n));
        EXPECT_EQ(run(2), referenceCrc(0xEDB88320, 0xFFFFFFFF, p, n));
        EXPECT_EQ(run(3), referenceAdler(p, n));
        EXPECT_EQ(be(digestOf(1, data)), run(1));
    }
}

TEST(Checksum, FinishIntoWritesOnlyTheRequestedPrefix) {
    for (uint32_t m = 5; m <= 7; ++m) {
        SCOPED_TRACE(checkMethodName(m));
        const std::vector<uint8_t> full = digestOf(m, bytes(kAbc));
        auto h = createHashChecksum(m);
        // A length of 1 is a true prefix; 0 and 33 both have to give the whole digest, 33 being
        // more than even SHA-256's 32 bytes.
        for (uint32_t length : {1u, 0u, 33u}) {
            uint8_t out[40];
            // The buffer is longer than the largest length asked for, and its filler reveals
            // writes past the end: after a full MD5, bytes 16 to 39 must still be 0xEE.
            std::memset(out, 0xEE, sizeof(out));
            h->reset();
            h->update(reinterpret_cast<const uint8_t*>(kAbc.data()), kAbc.size());
            h->finishInto(out, length);
            const uint32_t written = length == 1 ? 1 : h->digestLength();
            EXPECT_TRUE(std::equal(out, out + written, full.begin()));
            for (size_t i = written; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0xEE) << i;
        }
    }
}

// A stream over a byte vector; counts the bytes taken.
class VectorStream final : public Stream {
public:
    explicit VectorStream(std::vector<uint8_t> data) : Stream(StreamMode::read), data_(std::move(data)) {}
    uint32_t flush() override { return 0; }
    // Running out of data gives a short count and sets no error flag, unlike readByte, which sets
    // ioError and returns 0. Both move the same position, so consumed() covers either way of
    // reading.
    uint32_t read(uint8_t* destination, uint32_t n) override {
        uint32_t k = 0;
        while (k < n && at_ < data_.size()) destination[k++] = data_[at_++];
        return k;
    }
    uint32_t write(const uint8_t*, uint32_t) override { return 0; }
    uint8_t readByte() override {
        if (at_ < data_.size()) return data_[at_++];
        flags_ |= ioError;
        return 0;
    }
    void writeByte(uint32_t) override {}
    uint32_t error() override { return flags_; }
    size_t consumed() const { return at_; }

private:
    std::vector<uint8_t> data_;
    size_t at_ = 0;
};

TEST(Checksum, CompareStoredDigestConsumesTheWholeLength) {
    const std::vector<uint8_t> digest = {1, 2, 3, 4};
    struct Case {
        std::vector<uint8_t> stored;
        bool differ;
    };
    // The fifth byte must stay unread. A mismatch in the first byte must still take all four, so
    // that whatever follows the digest in the stream is read from the right place.
    const Case cases[] = {
        {{1, 2, 3, 4, 9}, false},
        {{0, 2, 3, 4, 9}, true},
        {{1, 2, 3, 5, 9}, true},
    };
    for (const Case& c : cases) {
        VectorStream s(c.stored);
        EXPECT_EQ(compareStoredDigest(s, digest.data(), 4), c.differ);
        EXPECT_EQ(s.consumed(), 4u);
        EXPECT_EQ(s.error(), 0u);
    }
    // With length 0 nothing is compared or read, so the result is "no difference" even though 7
    // and 1 differ.
    VectorStream s({7});
    EXPECT_FALSE(compareStoredDigest(s, digest.data(), 0));
    EXPECT_EQ(s.consumed(), 0u);
}

}  // namespace
}  // namespace unqbz
