#include "transforms/x86_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/sample_files.h"
#include "writer/transforms/x86_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;

// bytes at the start of a zero buffer of the given length.
Bytes at(const Bytes& bytes, size_t length = 512) {
    Bytes b(length, 0);
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return b;
}

Bytes decoded(Bytes b) {
    decodeX86(b);
    return b;
}

// The converter's worked cases: decoded bytes at the start of a 512-byte buffer.
TEST(X86Filter, WorkedCases) {
    struct Case {
        const char* name;
        Bytes coded;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"call at 0 with target 0 has displacement -5", {0xE8, 0, 0, 0, 0}, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}},
        {"E9 converts as E8", {0xE9, 0x05, 0, 0, 0}, {0xE9, 0, 0, 0, 0}},
        {"top byte FF", {0xE8, 0, 0, 0, 0xFF}, {0xE8, 0xFB, 0xFF, 0xFF, 0x00}},
        {"converted displacement is skipped whole", {0xE8, 0xE8, 0, 0, 0}, {0xE8, 0xE3, 0, 0, 0}},
        {"fifth byte not 00/FF: skip one byte, the next E8 converts under mask 1",
         {0xE8, 0xE8, 0, 0, 0x42, 0},
         {0xE8, 0xE8, 0xFA, 0xFF, 0x41, 0}},
        {"mask 1 protects bits 16-23", {0xE8, 0xE8, 0x03, 0x00, 0x01, 0x00}, {0xE8, 0xE8, 0xFC, 0xFF, 0xFE, 0x00}},
        {"mask 2 protects bits 8-15", {0xE8, 0x00, 0xE8, 0x00, 0x01, 0x00, 0x00}, {0xE8, 0x00, 0xE8, 0xFF, 0xFE, 0x00, 0x00}},
        {"mask 4 protects bits 0-7", {0xE8, 0, 0, 0xE8, 0x08, 0, 0, 0}, {0xE8, 0, 0, 0xE8, 0xF7, 0, 0, 0}},
        {"mask 4 without the protecting loop", {0xE8, 0, 0, 0xE8, 0x05, 0, 0, 0}, {0xE8, 0, 0, 0xE8, 0xFD, 0xFF, 0xFF, 0xFF}},
        // Rejections at 0 and 1 give m = 3 at 2 (skipped, bit 4 set); bit 4
        // then blocks the E8 at 5, whose m alone (4) would allow it.
        {"m 3 skips and bit 4 blocks later", {0xE8, 0xE8, 0xE8, 0, 0x01, 0xE8, 0, 0, 0, 0},
         {0xE8, 0xE8, 0xE8, 0, 0x01, 0xE8, 0, 0, 0, 0}},
        {"m 5 skips", {0xE8, 0x00, 0xE8, 0xE8, 0x01, 0x00, 0x02, 0x00}, {0xE8, 0x00, 0xE8, 0xE8, 0x01, 0x00, 0x02, 0x00}},
        {"m 6 skips", {0xE8, 0xE8, 0x00, 0xE8, 0x01, 0x02, 0x00, 0x00}, {0xE8, 0xE8, 0x00, 0xE8, 0x01, 0x02, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(at(c.coded)), at(c.expected));
        // The writer's independent encoding direction gives the coded bytes back.
        EXPECT_EQ(writer::encodeX86(at(c.expected)), at(c.coded));
    }
}

TEST(X86Filter, LengthLimits) {
    // 511 bytes of E8 00 00 00 00 stay as they are; at 512 they convert.
    Bytes calls;
    while (calls.size() < 512) calls.insert(calls.end(), {0xE8, 0, 0, 0, 0});
    const Bytes short511(calls.begin(), calls.begin() + 511);
    EXPECT_EQ(decoded(short511), short511);
    const Bytes long512(calls.begin(), calls.begin() + 512);
    const Bytes out = decoded(long512);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0xE8, 0xFB, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(out.begin() + 5, out.begin() + 10), (Bytes{0xE8, 0xF6, 0xFF, 0xFF, 0xFF}));

    // Candidates lie below length - 6: one at length - 7 converts (its
    // displacement ends at length - 3), one at length - 6 does not.
    for (const size_t length : std::vector<size_t>{512, 513, 1000, 4099}) {
        SCOPED_TRACE(length);
        Bytes b(length - 7, 0x11);
        b.push_back(0xE8);
        b.insert(b.end(), 6, 0);
        Bytes expected(b.begin(), b.end() - 6);
        const uint32_t dest = 0u - static_cast<uint32_t>(length - 2);
        expected.insert(expected.end(), {static_cast<uint8_t>(dest), static_cast<uint8_t>(dest >> 8),
                                         static_cast<uint8_t>(dest >> 16), 0xFF, 0, 0});
        EXPECT_EQ(decoded(b), expected);

        Bytes late(length - 6, 0x11);
        late.push_back(0xE8);
        late.insert(late.end(), 5, 0);
        EXPECT_EQ(decoded(late), late);
    }
}

// The decoder inverts the writer's separately written encoder on real code.
TEST(X86Filter, RoundTripsExecutables) {
    for (const auto& path : test::machineExecutables()) {
        SCOPED_TRACE(path.string());
        const Bytes original = test::readBytes(path);
        ASSERT_GT(original.size(), 4096u);
        const Bytes coded = writer::encodeX86(original);
        EXPECT_NE(coded, original);
        EXPECT_EQ(decoded(coded), original);
        // Pieces at odd lengths and offsets, each with positions from 0.
        for (size_t offset : {0u, 1u, 777u}) {
            for (size_t length : {511u, 512u, 513u, 4096u + 3}) {
                const Bytes piece(original.begin() + offset, original.begin() + offset + length);
                EXPECT_EQ(decoded(writer::encodeX86(piece)), piece);
            }
        }
    }
}

}  // namespace
}  // namespace unqbz
