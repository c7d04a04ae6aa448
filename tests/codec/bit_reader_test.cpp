/*
 * Pins down the bit order and end-of-data behaviour of two bit readers and a byte stream laid over
 * one of them. BitReader fills a buffer that grows on demand, builds values from the low bit up
 * and latches a failure when read past its bit count. DirectionalBitReader walks an attached byte
 * range forwards or backwards and builds values from the high bit down. BitReaderStream continues
 * a directional reader from its current bit.
 */
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace unqbz {
namespace {

TEST(BitReader, ReadPastValidBitsGivesZeroAndFails) {
    BitReader reader;
    reader.resetBits();
    reader.reserveBits(0);
    EXPECT_EQ(reader.readBits(1), 0u);
    EXPECT_TRUE(reader.failed());
    // The flag is sticky: a later block's bits read as zero until it is gone.
    reader.resetBits();
    // All ones, so a zero result can only come from the flag that resetBits left set, not from the
    // data.
    const uint8_t ff = 0xFF;
    reader.loadBits(&ff, 8);
    EXPECT_EQ(reader.readBits(8), 0u);
}

TEST(BitReader, AssemblesLeastSignificantBitFirst) {
    struct Case {
        uint8_t byte;
        uint32_t width;
        uint32_t expected;
    };
    // 0xA0 starts 1,0,1 and gives 5 in either order; 0xC0 starts 1,1,0 and gives 3 only when the
    // first bit is the lowest.
    for (const Case& c : {Case{0xA0, 3, 5}, Case{0xC0, 3, 3}, Case{0x80, 1, 1}, Case{0x01, 8, 0x80}}) {
        BitReader reader;
        reader.loadBits(&c.byte, 8);
        EXPECT_EQ(reader.readBits(c.width), c.expected) << int(c.byte);
        EXPECT_FALSE(reader.failed());
    }
}

TEST(BitReader, FieldsSpanBytesAndStopAtBitCount) {
    const std::array<uint8_t, 5> bytes{0x12, 0x34, 0x56, 0x78, 0x9A};
    BitReader reader;
    // Bit 36 falls in the middle of 0x9A, so its low nibble must never be delivered.
    reader.loadBits(bytes.data(), 36);
    // Bits in stream order: 0001 0010 0011 0100 0101 0110 0111 1000 1001
    EXPECT_EQ(reader.readBits(4), 0x8u);  // 0,0,0,1 -> bit 3
    EXPECT_EQ(reader.readBits(32), 0x91E6A2C4u);
    EXPECT_EQ(reader.position(), 36u);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.readBits(1), 0u);
    EXPECT_TRUE(reader.failed());
}

TEST(BitReader, GrowsInWholeSteps) {
    BitReader reader;
    EXPECT_EQ(reader.capacity(), 1024u);
    reader.reserveBits(1024 * 8);
    EXPECT_EQ(reader.capacity(), 1024u);
    // 8193 bytes need a ninth 1024-byte step: index 9215 is inside the buffer, while bitCount
    // keeps the exact request.
    uint8_t* bytes = reader.reserveBits(8193 * 8);
    EXPECT_EQ(reader.capacity(), 9216u);
    EXPECT_EQ(reader.bitCount(), 8193u * 8);
    EXPECT_EQ(bytes[9215], 0);
    EXPECT_FALSE(reader.failed());
}

TEST(DirectionalBitReader, AssemblesMostSignificantBitFirst) {
    struct Case {
        uint8_t byte;
        uint32_t expected;
    };
    // 0xC0 gives 6 here but 3 from BitReader.
    for (const Case& c : {Case{0xA0, 5}, Case{0xC0, 6}}) {
        DirectionalBitReader reader;
        reader.attach(&c.byte, 1, false);
        EXPECT_EQ(reader.readBits(3), c.expected);
    }
}

TEST(DirectionalBitReader, BackwardsTakesTheLastByteFirst) {
    const std::array<uint8_t, 2> bytes{0x12, 0x34};
    DirectionalBitReader reader;
    reader.attach(bytes.data(), bytes.size(), true);
    EXPECT_EQ(reader.readBits(8), 0x34u);
    EXPECT_EQ(reader.readBits(8), 0x12u);
    EXPECT_TRUE(reader.exhausted());

    // Only the byte order is reversed: bits still leave each byte from the top, so 0x34 gives 3,
    // then its 4 joins 0x12 as 0x412.
    reader.attach(bytes.data(), bytes.size(), true);
    EXPECT_EQ(reader.readBits(4), 0x3u);
    EXPECT_EQ(reader.readBits(12), 0x412u);
    reader.attach(bytes.data(), bytes.size(), false);
    EXPECT_EQ(reader.readBit(), 0u);
    EXPECT_EQ(reader.readBits(15), 0x1234u);
}

TEST(DirectionalBitReader, StaysInsideItsRangeWhenReadPastTheEnd) {
    // Only the middle byte is attached; its neighbours must never be seen.
    const std::array<uint8_t, 3> bytes{0xFF, 0x81, 0xFF};
    for (bool backward : {false, true}) {
        DirectionalBitReader reader;
        reader.attach(bytes.data() + 1, 1, backward);
        EXPECT_EQ(reader.readBits(4), 0x8u);
        EXPECT_EQ(reader.readBits(24), 0x100000u);  // 0001 then zeros
        // Padding zeros do not count as bytes: bytesConsumed stays at the one attached byte.
        for (int i = 0; i < 40; ++i) EXPECT_EQ(reader.readBit(), 0u);
        EXPECT_EQ(reader.readBits(32), 0u);
        EXPECT_EQ(reader.bytesConsumed(), 1u);
    }
    // A short top-up returns what was assembled, the missing low bits zero.
    DirectionalBitReader reader;
    reader.attach(bytes.data() + 1, 1, false);
    EXPECT_EQ(reader.readBits(6), 0x20u);
    EXPECT_EQ(reader.readBits(5), 0u);
}

TEST(DirectionalBitReader, SkipClampsAndSpanEndFollowsTheDirection) {
    std::array<uint8_t, 8> bytes{};
    DirectionalBitReader reader;
    reader.attach(bytes.data(), bytes.size(), true);
    reader.readBits(8);  // byte 7 loaded
    reader.dropBufferedBits();
    // Next unloaded byte is 6; the 3rd not yet loaded is byte 4.
    EXPECT_EQ(reader.unreadSpanEnd(3), bytes.data() + 4);
    EXPECT_EQ(reader.unreadSpanEnd(1), bytes.data() + 6);
    EXPECT_EQ(reader.unreadSpanEnd(100), bytes.data());
    reader.skipBytes(2);
    EXPECT_EQ(reader.bytesConsumed(), 3u);
    // Five bytes are left, so the skip stops there and the count ends at 8.
    reader.skipBytes(100);
    EXPECT_EQ(reader.bytesConsumed(), 8u);
    EXPECT_EQ(reader.unreadSpanEnd(2), bytes.data());

    reader.attach(bytes.data(), bytes.size(), false);
    reader.readBits(8);
    reader.dropBufferedBits();
    EXPECT_EQ(reader.unreadSpanEnd(3), bytes.data() + 3);
    EXPECT_EQ(reader.unreadSpanEnd(100), bytes.data() + 8);
}

TEST(BitReaderStream, ReportsErrorOnceAllBytesAreLoaded) {
    const std::array<uint8_t, 3> bytes{0x00, 0xAB, 0xCD};
    DirectionalBitReader reader;
    reader.attach(bytes.data() + 1, 2, false);
    BitReaderStream stream(reader);
    EXPECT_EQ(stream.readByte(), 0xAB);
    EXPECT_EQ(stream.error(), 0u);
    // The error marks that the last byte is loaded, not that this read failed: 0xCD is still
    // valid.
    EXPECT_EQ(stream.readByte(), 0xCD);
    EXPECT_EQ(stream.error(), 1u);
    EXPECT_EQ(stream.ownFlags(), 0u);
    EXPECT_EQ(stream.consumed(5), 7u);
}

TEST(BitReaderStream, StartsAfterBitsAlreadyRead) {
    const std::array<uint8_t, 3> bytes{0x12, 0x34, 0x56};
    DirectionalBitReader reader;
    reader.attach(bytes.data(), bytes.size(), true);
    EXPECT_EQ(reader.readBits(4), 0x5u);
    BitReaderStream stream(reader);
    std::array<uint8_t, 2> got{};
    // The 6 left in 0x56 joins the 3 of 0x34 as 0x63; then 4 and the 1 of 0x12 give 0x41.
    EXPECT_EQ(stream.read(got.data(), 2), 2u);
    EXPECT_EQ(got[0], 0x63);
    EXPECT_EQ(got[1], 0x41);
    EXPECT_EQ(stream.consumed(0), 2u);
}

}  // namespace
}  // namespace unqbz
