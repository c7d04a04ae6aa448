// Overwriting secrets: whole strings, large mapped buffers, covered regions
// as a fatal signal overwrites them, and the scoped buffers.
#include "platform/secret_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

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

// A large mapped buffer of which a run wrote a few places: every written
// byte in the range is overwritten, the bytes beside the range stay, and the
// pages never touched are not faulted in for it. A heap buffer written
// throughout is overwritten throughout.
TEST(SecretMemory, LargeBuffersAreOverwrittenWhereWrittenOnly) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t size = 64u << 20;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::madvise(mapped, size, MADV_NOHUGEPAGE);  // one touched byte faults in one small page
    auto* p = static_cast<uint8_t*>(mapped);
    const size_t spans[][2] = {{0, 300}, {size / 2 - 10, 20}, {size / 3, 3 * page}, {size - 300, 300}};
    for (const auto& span : spans) std::memset(p + span[0], 0x5A, span[1]);

    const size_t from = 100, to = size - 200;  // the range scrubbed: not page-aligned
    scrubMemory(p + from, to - from);
    for (const auto& span : spans)
        for (size_t i = span[0]; i < span[0] + span[1]; ++i)
            ASSERT_EQ(p[i], i >= from && i < to ? 0 : 0x5A) << i;
    std::vector<unsigned char> resident(size / page);
    ASSERT_EQ(::mincore(mapped, size, resident.data()), 0);
    const auto inMemory = static_cast<size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
    EXPECT_LE(inMemory, 8u);
    ::munmap(mapped, size);

    std::vector<uint8_t> heap(3u << 20, 0xC3);
    scrubMemory(heap.data() + 1, heap.size() - 2);
    EXPECT_EQ(heap.front(), 0xC3);
    EXPECT_EQ(heap.back(), 0xC3);
    EXPECT_TRUE(allZero(heap.data() + 1, heap.size() - 2));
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
