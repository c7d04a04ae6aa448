// Overwriting secrets: whole strings, covered regions as a fatal signal
// overwrites them, and the scoped buffers.
#include "platform/secret_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace unqbz::platform {
namespace {

bool allZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

TEST(SecretMemory, ScrubStringReachesCharactersLeftBehindByShortening) {
    std::string s(100, 'S');
    const char* data = s.data();
    s.resize(10);  // the other 90 characters are still in the buffer
    const size_t capacity = s.capacity();
    scrubString(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), capacity);
    EXPECT_EQ(s.data(), data);
    EXPECT_TRUE(allZero(reinterpret_cast<const uint8_t*>(s.data()), capacity));
}

TEST(SecretMemory, CoveredRegionsAreScrubbedUntilReleased) {
    std::array<uint8_t, 32> covered{}, released{}, uncovered{};
    covered.fill(0xAA);
    released.fill(0xBB);
    uncovered.fill(0xCC);
    {
        SecretRegion a(covered.data(), covered.size());
        SecretRegion b(released.data(), released.size());
        EXPECT_TRUE(a.covering());
        b.release();
        EXPECT_FALSE(b.covering());
        scrubRegisteredSecrets();
    }
    EXPECT_TRUE(allZero(covered.data(), covered.size()));
    EXPECT_EQ(released[0], 0xBB);
    EXPECT_EQ(uncovered[0], 0xCC);
    // Gone regions leave their slots free: they are never touched again.
    covered.fill(0xAA);
    scrubRegisteredSecrets();
    EXPECT_EQ(covered[0], 0xAA);
}

TEST(SecretMemory, RegionsBeyondTheSlotsAreNotCovered) {
    std::array<uint8_t, 4> bytes{1, 2, 3, 4};
    std::array<SecretRegion, SecretRegion::kRegionSlots> all;
    for (SecretRegion& r : all) r.cover(bytes.data(), bytes.size());
    SecretRegion extra(bytes.data(), bytes.size());
    EXPECT_FALSE(extra.covering());
    EXPECT_TRUE(all.back().covering());
}

TEST(SecretMemory, ScopedBuffersAreCoveredWhileTheyLive) {
    uint8_t* seen = nullptr;
    {
        SecretArray<16> key;
        key.bytes.fill(0x77);
        seen = key.data();
        scrubRegisteredSecrets();
        EXPECT_TRUE(allZero(seen, 16));
        SecretString text(40);
        text.text = "a secret of some length";
        scrubRegisteredSecrets();
        EXPECT_EQ(text.text.size(), 23u);
        EXPECT_TRUE(allZero(reinterpret_cast<const uint8_t*>(text.text.data()), text.text.size()));
    }
}

}  // namespace
}  // namespace unqbz::platform
