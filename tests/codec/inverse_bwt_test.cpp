/*
 * Checks that the inverse Burrows-Wheeler transform gives back the text, whichever of its walks
 * does the work. Small cases are compared with worked examples and with a direct sort of the
 * rotations, larger ones with the writer's forward transform. Arbitrary last columns have no
 * original text, so there the serial walk's output is the measure for the segmented and threaded
 * ones. A segmented run has a fixed order: prepare() first, then walkSegments() over the whole
 * range in any split, then finish() into the buffer that was not used for staging.
 */
#include "codec/inverse_bwt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "writer/codec/bwt.h"

namespace unqbz {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Works on a copy because inverseBwt takes a writable source. The status goes to result if the
// caller gave a pointer, and the slack is cut off before the bytes are returned.
std::vector<uint8_t> inverse(const std::vector<uint8_t>& last, uint32_t primary, int* result = nullptr) {
    std::vector<uint8_t> src = last;
    // The fill value makes writes visible: after a refused call the tests expect to find 0xEE in
    // the whole output.
    std::vector<uint8_t> out(last.size() + kInverseBwtSlack, 0xEE);
    std::vector<uint32_t> links(last.size() + 1);
    const int r = inverseBwt(src.data(), static_cast<uint32_t>(last.size()), out.data(), links.data(), primary);
    if (result != nullptr) *result = r;
    out.resize(last.size());
    return out;
}

// The segmented walk with a given marker spacing and entry form; with
// roomy, the bytes are staged in src's room instead of dst.
std::vector<uint8_t> segmented(const std::vector<uint8_t>& last, uint32_t primary, uint32_t bits, bool halfPacked,
                               bool roomy = false) {
    const auto n = static_cast<uint32_t>(last.size());
    // Room for two walkers.
    const size_t room = size_t{n} + 2 * kInverseBwtSlack;
    std::vector<uint8_t> src = last;
    src.resize(room);
    std::vector<uint8_t> out(room, 0xEE);
    std::vector<uint32_t> links(n);
    InverseBwt inverse;
    // With roomy, source and staging area are the same buffer, so prepare() must have taken what
    // it needs from src before the walks write there.
    const uint32_t segments = inverse.prepare(src.data(), n, roomy ? src.data() : out.data(), room, links.data(),
                                              primary, bits, halfPacked);
    // Two ranges, as two walkers would take them.
    inverse.walkSegments(0, segments / 2);
    // With an odd count the second range is the longer one: 5 segments split into 0 to 2 and 2 to
    // 5. A single segment leaves the first range empty.
    inverse.walkSegments(segments / 2, segments);
    // The staged bytes are in one buffer, so the result goes to the other: out if src was the
    // staging area, src if out was.
    uint8_t* dst = roomy ? out.data() : src.data();
    EXPECT_TRUE(inverse.finish(dst));
    std::vector<uint8_t> serial(n);
    // If the result went to src, the last column is gone by now, so the serial walk has to get by
    // with what prepare() left behind.
    inverse.walkSerially(serial.data());
    std::vector<uint8_t> result(dst, dst + n);
    EXPECT_EQ(result, serial);
    return result;
}

// Independent reference: sort the rotation start positions directly.
std::vector<uint32_t> sortedRotations(const std::vector<uint8_t>& t) {
    const size_t n = t.size();
    std::vector<uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), 0u);
    // Compares whole rotations, wrapping at the end of the text. That can cost n steps per
    // comparison on periodic texts, so this is for short inputs only. Equal rotations keep the
    // order of their start positions.
    std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
        for (size_t k = 0; k < n; ++k) {
            const uint8_t x = t[(a + k) % n], y = t[(b + k) % n];
            if (x != y) return x < y;
        }
        return false;
    });
    return rows;
}

TEST(InverseBwt, WorkedExamples) {
    struct Case {
        const char* text;
        const char* last;
        uint32_t primary;
    };
    // The sorted rotations of banana are abanan, anaban, ananab, banana, nabana, nanaba. Their
    // last letters read nnbaaa, and the text itself is row 3, counted from 0.
    for (const Case& c : {Case{"banana", "nnbaaa", 3}, Case{"abracadabra", "rdarcaaaabb", 2}}) {
        SCOPED_TRACE(c.text);
        // Starts at 1 so that the 0 expected below must have come from the call.
        int r = 1;
        EXPECT_EQ(inverse(bytes(c.last), c.primary, &r), bytes(c.text));
        EXPECT_EQ(r, 0);
        std::vector<uint8_t> last;
        EXPECT_EQ(writer::forwardBwt(bytes(c.text), last), c.primary);
        EXPECT_EQ(last, bytes(c.last));
    }
}

TEST(InverseBwt, ShortBlocksAndPrimaryRange) {
    int r = 1;
    // With 0 or 1 bytes there is nothing to choose between, so even a primary far out of range is
    // accepted. From 2 bytes on it must be below the length.
    EXPECT_TRUE(inverse({}, 12345, &r).empty());
    EXPECT_EQ(r, 0);
    for (uint32_t primary : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(inverse({0x5A}, primary, &r), std::vector<uint8_t>{0x5A});
        EXPECT_EQ(r, 0);
    }
    // "ab": rotations ab, ba; last column "ba", primary 0.
    EXPECT_EQ(inverse(bytes("ba"), 0, &r), bytes("ab"));
    EXPECT_EQ(r, 0);
    // Primary 1 is the other rotation of the same pair. It is in range, so it is a valid request
    // with a different answer.
    EXPECT_EQ(inverse(bytes("ba"), 1, &r), bytes("ba"));
    EXPECT_EQ(r, 0);
    for (uint32_t primary : {2u, 3u, 0xFFFFFFFFu}) {
        const std::vector<uint8_t> out = inverse(bytes("ba"), primary, &r);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out, std::vector<uint8_t>(2, 0xEE));  // nothing written
    }
    // Six rows are numbered 0 to 5, so 6 is the first primary to be refused.
    EXPECT_EQ(inverse(bytes("nnbaaa"), 6, &r), std::vector<uint8_t>(6, 0xEE));
    EXPECT_EQ(r, -1);
}

TEST(InverseBwt, IdenticalBytesForEveryPrimary) {
    const std::vector<uint8_t> same(37, 'q');
    for (uint32_t primary = 0; primary < same.size(); ++primary) EXPECT_EQ(inverse(same, primary), same);
}

// Forward twin against the rotation-sorting reference, including periodic texts
// where equal rotations make several rows hold the original.
TEST(InverseBwt, ForwardMatchesReferenceAndInverts) {
    std::vector<std::vector<uint8_t>> texts = {bytes("aaaa"), bytes("abab"), bytes("abcabcabc"), bytes("aabaab"),
                                               bytes("ba"), bytes("zyxzyxzyxzyx"), bytes("mississippi")};
    std::mt19937 rng(3);
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> t(2 + rng() % 40);
        // One to three letters make equal neighbours and equal rotations common, which is where
        // the order of the rows is hardest to get right.
        const uint32_t alphabet = 1 + rng() % 3;
        for (auto& b : t) b = static_cast<uint8_t>('a' + rng() % alphabet);
        if (k % 4 == 0) {  // repeat a random unit to get a periodic text
            const size_t unit = 1 + rng() % 4;
            for (size_t i = unit; i < t.size(); ++i) t[i] = t[i % unit];
        }
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        SCOPED_TRACE(std::string(t.begin(), t.end()));
        const std::vector<uint32_t> rows = sortedRotations(t);
        std::vector<uint8_t> expected(t.size());
        // The last byte of a rotation is the one just before its start. Adding the size before
        // subtracting 1 keeps the unsigned index from wrapping below zero at start 0.
        for (size_t i = 0; i < t.size(); ++i) expected[i] = t[(rows[i] + t.size() - 1) % t.size()];
        uint32_t primary = 0;
        const std::vector<uint8_t> last = writer::forwardBwt(t, primary);
        EXPECT_EQ(last, expected);
        // An assertion, because rows[primary] is read below.
        ASSERT_LT(primary, t.size());
        // The chosen row holds the original text itself.
        std::vector<uint8_t> row(t.size());
        for (size_t k = 0; k < t.size(); ++k) row[k] = t[(rows[primary] + k) % t.size()];
        EXPECT_EQ(row, t);
        EXPECT_EQ(inverse(last, primary), t);
    }
}

std::vector<uint8_t> sample(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> t(n);
    // The remainder of the seed by 3 picks the kind of data, so three seeds in a row cover random
    // bytes, text of few letters and long repeats.
    switch (seed % 3) {
        case 0:
            for (auto& b : t) b = static_cast<uint8_t>(rng());
            break;
        case 1:
            // The string has 13 characters, so the terminating zero is never drawn.
            for (auto& b : t) b = static_cast<uint8_t>("etaoin shrdlu"[rng() % 13]);
            break;
        default:  // long repeats with rare changes
            for (size_t i = 0; i < n; ++i) t[i] = i < 1000 ? static_cast<uint8_t>(rng()) : t[i - 1000];
            // Below 5000 bytes this makes no changes at all, and the sample keeps its exact period
            // of 1000.
            for (size_t i = 0; i < n / 5000; ++i) t[rng() % n] ^= 1;
    }
    return t;
}

TEST(InverseBwt, RoundTripsAtSeveralSizes) {
    uint32_t seed = 0;
    for (size_t n : {size_t{2}, size_t{3}, size_t{255}, size_t{4096}, size_t{65537}, size_t{1} << 20, size_t{3} << 20}) {
        for (int k = 0; k < 3; ++k, ++seed) {
            SCOPED_TRACE(std::to_string(n) + " bytes, seed " + std::to_string(seed));
            const std::vector<uint8_t> t = sample(n, seed);
            uint32_t primary = 0;
            const std::vector<uint8_t> last = writer::forwardBwt(t, primary);
            EXPECT_TRUE(inverse(last, primary) == t);
        }
    }
}

// Arbitrary bytes and primaries are safe and both storage variants agree.
TEST(InverseBwt, HostileInputAndVariantsAgree) {
    std::mt19937 rng(5);
    for (int k = 0; k < 50; ++k) {
        std::vector<uint8_t> last(2 + rng() % 3000);
        // Even rounds use the full byte range, odd ones only 0 and 1, which gives very long runs
        // of the same byte.
        for (auto& b : last) b = static_cast<uint8_t>(rng() % (k % 2 == 0 ? 256 : 2));
        const auto n = static_cast<uint32_t>(last.size());
        const uint32_t primary = rng() % n;
        std::vector<uint8_t> a(n), b(n);
        std::vector<uint32_t> links(n);
        bwt_detail::packedWalk(last.data(), n, a.data(), links.data(), primary);
        // Uses the links array that the packed walk has just filled, so it must build its own
        // links and not rely on cleared memory.
        bwt_detail::unpackedWalk(last.data(), n, b.data(), links.data(), primary);
        EXPECT_EQ(a, b);
        // Hostile links form several cycles; segments of every spacing and
        // both entry forms must still give the serial walk's output, repeats
        // included.
        for (const uint32_t bits : {1u, 3u, 7u, 12u}) {
            for (const bool halfPacked : {false, true}) {
                // The odd spacings 1, 3 and 7 stage in src, and 12 stages in the destination.
                EXPECT_EQ(segmented(last, primary, bits, halfPacked, bits % 2 == 1), a)
                    << "bits " << bits << (halfPacked ? ", half-packed" : "");
            }
        }
        EXPECT_EQ(inverse(last, primary), a);
    }
}

// Blocks large enough for the segmented walk give the serial walk's output
// on hostile bytes too.
TEST(InverseBwt, SegmentedWalkMatchesSerialOnHostileBlocks) {
    std::mt19937 rng(9);
    for (const uint32_t n : {kSegmentedBwtMinimum, kSegmentedBwtMinimum + 12345}) {
        std::vector<uint8_t> last(n);
        for (auto& b : last) b = static_cast<uint8_t>(rng() % 4);
        const uint32_t primary = rng() % n;
        std::vector<uint8_t> serial(n);
        std::vector<uint32_t> links(n);
        bwt_detail::unpackedWalk(last.data(), n, serial.data(), links.data(), primary);
        EXPECT_EQ(inverse(last, primary), serial);
    }
}

// The packed variant's upper limit and the first size past it.
TEST(InverseBwt, PackedLimitBoundary) {
    // A repeated random unit keeps the forward sort and the walks quick at this size.
    std::vector<uint8_t> t = sample(kPackedBwtLimit, 0);
    for (size_t i = 4099; i < t.size(); ++i) t[i] = t[i - 4099];
    uint32_t primary = 0;
    std::vector<uint8_t> last = writer::forwardBwt(t, primary);
    std::vector<uint8_t> viaUnpacked(t.size());
    std::vector<uint32_t> links(t.size());
    bwt_detail::unpackedWalk(last.data(), kPackedBwtLimit, viaUnpacked.data(), links.data(), primary);
    EXPECT_TRUE(viaUnpacked == t);
    // The same size once more through segments with half-packed links, staged in src.
    EXPECT_TRUE(segmented(last, primary, 10, true, true) == t);
    EXPECT_TRUE(inverse(last, primary) == t);

    std::vector<uint8_t> longer = t;
    longer.push_back('!');
    last = writer::forwardBwt(longer, primary);
    EXPECT_TRUE(inverse(last, primary) == longer);
}

// Tasks on threads of their own, width of them at once.
class ThreadRunner final : public TaskRunner {
public:
    // Width counts the calling thread, so width 1 means that no helper thread is started.
    explicit ThreadRunner(uint32_t width) : width_(width) {}
    uint32_t width() const override { return width_; }
    void run(uint32_t count, const std::function<void(uint32_t)>& task) override {
        ++runs;
        std::atomic<uint32_t> next{0};
        const auto take = [&] {
            // fetch_add hands each index to one thread only. A thread stops at the first index
            // that is not below count, so the counter may end higher than count.
            for (uint32_t i; (i = next.fetch_add(1)) < count;) task(i);
        };
        std::vector<std::thread> helpers;
        for (uint32_t t = 1; t < width_; ++t) helpers.emplace_back(take);
        take();
        // The helpers use next and task by reference, so they must be finished before run()
        // returns and those go away.
        for (std::thread& h : helpers) h.join();
    }
    uint32_t runs = 0;

private:
    uint32_t width_;
};

// The shared run gives the serial run's bytes: text and hostile blocks,
// staged in the source or in the destination, with room for all walks or
// only a few, at several widths; blocks too small or without room for two
// walks are not shared.
TEST(InverseBwt, SharedRunsGiveTheSerialBytes) {
    struct Case {
        const char* name;
        uint32_t n;
        bool text;
        uint32_t width;
        size_t srcSlack;
        size_t dstSlack;
        bool shared;
    };
    // Sharing needs a large enough block, a width above 1 and room for at least two walks in one
    // of the buffers. The case with two walks' room in src and one in dst meets this through src
    // alone, and the second case through dst alone.
    const std::vector<Case> cases = {
        {"text, room everywhere", 3u << 20, true, 4, kSharedBwtSlack, kSharedBwtSlack, true},
        {"text, staged in dst", (5u << 20) + 77, true, 3, 0, kSharedBwtSlack, true},
        {"hostile, two walks' room", 4u << 20, false, 8, 2 * kInverseBwtSlack, kInverseBwtSlack, true},
        {"hostile, width 1", 4u << 20, false, 1, kSharedBwtSlack, kSharedBwtSlack, false},
        {"hostile, half-packed links", (17u << 20) + 3, false, 5, kSharedBwtSlack, kSharedBwtSlack, true},
        {"text, one walk's room", 4u << 20, true, 4, kInverseBwtSlack, kInverseBwtSlack, false},
        {"small block", (1u << 20) + 5, true, 4, kSharedBwtSlack, kSharedBwtSlack, false},
    };
    std::mt19937 rng(21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> last;
        uint32_t primary = 0;
        if (c.text) {
            // The length is also the seed, so it decides the kind of sample: 3 << 20 is divisible
            // by 3 and gives random bytes, 4 << 20 leaves 1 and gives the text of few letters.
            last = writer::forwardBwt(sample(c.n, c.n), primary);
        } else {
            last.resize(c.n);
            for (auto& b : last) b = static_cast<uint8_t>(rng() % 3);
            primary = rng() % c.n;
        }
        std::vector<uint8_t> expected(c.n + kInverseBwtSlack);
        std::vector<uint32_t> links(c.n);
        {
            std::vector<uint8_t> src = last;
            src.resize(c.n + kInverseBwtSlack);
            // The run without a runner gives the expected bytes, from a source that has one walk's
            // slack.
            ASSERT_EQ(InverseBwt(c.n).run(src.data(), c.n, static_cast<uint32_t>(src.size()), expected.data(),
                                          links.data(), primary),
                      0);
            expected.resize(c.n);
        }
        std::vector<uint8_t> src = last;
        src.resize(c.n + c.srcSlack);
        std::vector<uint8_t> dst(c.n + std::max<size_t>(c.dstSlack, kInverseBwtSlack), 0xEE);
        ThreadRunner runner(c.width);
        InverseBwt inverse(c.n);
        // The lengths passed here include the slack, and from them the run can tell how many walks
        // have room. The links still hold the values of the run before.
        ASSERT_EQ(inverse.run(src.data(), c.n, static_cast<uint32_t>(src.size()), dst.data(),
                              static_cast<uint32_t>(c.n + c.dstSlack), links.data(), primary, runner),
                  0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin()));
        // The right bytes alone would not show whether the work was shared, so the number of calls
        // to the runner is checked as well.
        EXPECT_EQ(runner.runs != 0, c.shared);
    }
}

}  // namespace
}  // namespace unqbz
