// The delta and record filters: worked examples, thresholds, round trips
// through the writer's encoding direction, and a byte-by-byte reference of
// the record filter against the chunked decoder.
#include "transforms/record_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/paths.h"
#include "platform/construction_error.h"
#include "transforms/filter_scan.h"
#include "writer/codec/content_choice.h"
#include "writer/transforms/record_filter_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kScratchBytes = 16 * RecordFilter::kTableBytes;

Bytes corpusFile(const char* name) {
    std::ifstream in(test::corpusDir() / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Records of `width` bytes: a counter, a slowly moving 16-bit value with a
// little noise, a flag byte and constant text.
Bytes recordTable(uint32_t width, size_t size, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    Bytes out;
    for (uint32_t i = 0; out.size() < size; ++i) {
        const auto value = static_cast<uint32_t>(30000 + 2000 * std::sin(i / 300.0) + rng() % 5);
        for (uint32_t k = 0; k < width && out.size() < size; ++k) {
            const uint8_t fields[] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(value),
                                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>((i / 50) & 3)};
            out.push_back(k < std::size(fields) ? fields[k] : static_cast<uint8_t>('A' + k % 26));
        }
    }
    return out;
}

// One filter of a model level over its own scratch, with guard bytes behind
// everything it may touch.
struct Filter {
    explicit Filter(uint32_t level) : scratch(kScratchBytes, kUntouched), filter(makeBlockFilter(level, scratch)) {}

    // Decodes src into a buffer of exactly its length plus guard bytes.
    FilterResult decode(const Bytes& src, Bytes& out) {
        out.assign(src.size() + 64, kUntouched);
        const FilterResult r = filter->decodeFiltered(src.data(), static_cast<uint32_t>(src.size()), out.data());
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(src.size()), out.end(),
                                [](uint8_t b) { return b == kUntouched; }))
            << "written past the output";
        EXPECT_TRUE(std::all_of(scratch.begin() + filter->scratchNeeded(), scratch.end(),
                                [](uint8_t b) { return b == kUntouched; }))
            << "scratch used past scratchNeeded";
        out.resize(src.size());
        return r;
    }

    Bytes scratch;
    std::unique_ptr<BlockFilter> filter;
};

TEST(DeltaFilter, SimilarityBands) {
    const auto& s = filter_scan::delta::kSimilarity;
    for (uint32_t d = 0; d < 256; ++d) {
        SCOPED_TRACE(d);
        int32_t expected = -64;
        if (d <= 1 || d >= 254) expected = 15;
        else if (d <= 3 || d >= 252) expected = 7;
        else if (d <= 7 || d >= 248) expected = 3;
        else if (d <= 15 || d >= 240) expected = 1;
        EXPECT_EQ(s[d], expected);
    }
}

TEST(Filters, LengthThresholdsAndHeads) {
    struct Case {
        uint32_t level;
        uint32_t shortest;  // the first length that decodes
        uint32_t head;      // leading bytes copied
    };
    for (const Case c : {Case{0, 9216, 512}, Case{1, 11317, 24}, Case{2, 9844, 53}}) {
        SCOPED_TRACE(c.level);
        Filter f(c.level);
        Bytes out;
        const Bytes tooShort = randomBytes(c.shortest - 1, 3);
        EXPECT_EQ(f.decode(tooShort, out).written, 0u);
        EXPECT_EQ(f.decode(tooShort, out).report, FilterReport::none);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kUntouched; }));

        // Random input at the shortest length: every byte is written, the
        // head unchanged (and for the delta filter nothing else changes,
        // since no distance ever scores well on random bytes).
        const Bytes shortest = randomBytes(c.shortest, 4);
        const FilterResult r = f.decode(shortest, out);
        EXPECT_EQ(r.written, c.shortest);
        EXPECT_TRUE(std::equal(shortest.begin(), shortest.begin() + c.head, out.begin()));
        if (c.level == 0) {
            EXPECT_EQ(out, shortest);
            EXPECT_EQ(r.report, FilterReport::none);  // 512 filtered bytes are too few, yet all are written
        }
    }
}

// Four bytes far apart, repeated: at distances 4 and 8 every plain byte
// scores 15, at 2, 3, 6 and 13 it scores -64.
constexpr std::array<uint8_t, 4> kPeriod = {0x10, 0x50, 0x90, 0xD0};
constexpr uint32_t kFirstDelta = 512 + 1067;  // the 1067th plain byte passes 16000 (15 x 1067 = 16005)

Bytes periodicThenResiduals(uint32_t length) {
    Bytes src(length, 0);
    for (uint32_t i = 0; i < kFirstDelta; ++i) src[i] = kPeriod[i % 4];
    return src;
}

TEST(DeltaFilter, ExactPeriodStartsAtDistanceEight) {
    // Distances 4 and 8 pass at the same byte; 8 comes later in the order
    // and wins. Delta coding starts with the next byte, 1579.
    Bytes src = periodicThenResiduals(9216);
    src[kFirstDelta + 4] = 5;  // residual 5 at 1583: 1587 shows which distance is in use
    Filter f(0);
    Bytes out;
    const FilterResult r = f.decode(src, out);
    EXPECT_EQ(r.written, 9216u);
    EXPECT_EQ(r.report, FilterReport::mostly);
    EXPECT_EQ(out[kFirstDelta - 1], kPeriod[(kFirstDelta - 1) % 4]);  // still plain
    EXPECT_EQ(out[kFirstDelta], kPeriod[kFirstDelta % 4]);            // residual 0 at distance 8
    EXPECT_EQ(out[kFirstDelta + 4], kPeriod[kFirstDelta % 4] + 5);
    EXPECT_EQ(out[kFirstDelta + 8], kPeriod[kFirstDelta % 4]);  // 8 back, not the 5 four back
    EXPECT_EQ(out[kFirstDelta + 12], kPeriod[kFirstDelta % 4] + 5);

    // The writer makes exactly that input from the decoded bytes.
    const writer::FilterEncoding e = writer::encodeFilterStage(out, 0);
    EXPECT_EQ(e.coded, src);
    EXPECT_EQ(e.report, FilterReport::mostly);
}

TEST(DeltaFilter, FiftyTwoBadResidualsSwitchDeltaOff) {
    // Residual 24 is one too far from the reference; each adds 5 to bad,
    // which must pass 256.
    for (const uint32_t bad : {51u, 52u}) {
        SCOPED_TRACE(bad);
        Bytes src = periodicThenResiduals(9216);
        for (uint32_t i = 0; i < bad; ++i) src[kFirstDelta + i] = 24;
        const uint32_t next = kFirstDelta + bad;
        src[next] = 0x33;
        Filter f(0);
        Bytes out;
        ASSERT_EQ(f.decode(src, out).written, 9216u);
        if (bad == 52) {
            EXPECT_EQ(out[next], 0x33);  // plain again
        } else {
            EXPECT_EQ(out[next], static_cast<uint8_t>(0x33 + out[next - 8]));
        }
        EXPECT_NE(out[next - 8], 0);  // so the two cases differ
    }
}

TEST(DeltaFilter, GivesUpOrCopiesTheTailAfterTheLastPlainByte) {
    // Random bytes: after 16384 plain bytes the scan stops at 16896 with 512
    // bytes filtered, too few: the output ends there.
    const Bytes random = randomBytes(20000, 9);
    Filter f(0);
    Bytes out;
    FilterResult r = f.decode(random, out);
    EXPECT_EQ(r.report, FilterReport::none);
    EXPECT_EQ(r.written, 512u + 16384u + 1u);
    EXPECT_TRUE(std::equal(random.begin(), random.begin() + r.written, out.begin()));
    EXPECT_EQ(out[r.written], kUntouched);
    EXPECT_FALSE(writer::encodeFilterStage(random, 0).complete);
    EXPECT_FALSE(writer::encodeFiltered(random, 0));

    // Periodic bytes first, random ones later: enough is filtered, so once
    // the plain bytes run out the rest is copied unchanged.
    Bytes mixed(40000);
    for (size_t i = 0; i < 9000; ++i) mixed[i] = kPeriod[i % 4];
    std::copy(random.begin(), random.end(), mixed.begin() + 9000);
    std::copy(random.begin(), random.begin() + 11000, mixed.begin() + 29000);
    const writer::FilterEncoding e = writer::encodeFilterStage(mixed, 0);
    ASSERT_TRUE(e.complete);
    EXPECT_NE(e.report, FilterReport::none);
    const size_t stop = 512 + 16384 + (9000 - 512 - 1067) + 1000;  // well inside the copied tail
    EXPECT_TRUE(std::equal(mixed.begin() + stop, mixed.end(), e.coded.begin() + stop));
    r = f.decode(e.coded, out);
    EXPECT_EQ(r.written, mixed.size());
    EXPECT_EQ(r.report, e.report);
    EXPECT_EQ(out, mixed);
}

// The record filter as its algorithm reads, one byte at a time (decoding).
class ReferenceRecordFilter {
public:
    ReferenceRecordFilter(const RecordFilterParameters& p)
        : p_(p), mc_(p.modelCount), reduced_(std::min(p.reducedCount, p.modelCount)) {
        maxStride_ = p.modelCount < 5 ? 0 : std::min((p.strideArgument & ~7u) | 5u, 53u);
        tables_.assign(11, std::vector<uint8_t>(65536));
    }

    // Returns the report; dst must hold length bytes.
    FilterReport decode(const uint8_t* src, int length, uint8_t* dst) {
        const int n = std::max<int>(maxStride_, 24);
        std::copy(src, src + n, dst);
        std::array<int, 11> s = {0, 2, 3, 4, 8, 10, 16, 20, 12, 6, 24};
        std::array<int, 11> ctx{}, count{}, prev{};
        ctx[0] = src[n - 1] << 8;
        for (int i = 1; i <= 10; ++i) ctx[i] = src[n - s[i]] << 8;
        for (auto& t : tables_) std::fill(t.begin(), t.end(), 0);
        std::array<int, 53> score{};
        int epoch = 1, sel = 0, L = static_cast<int>(p_.firstSegment), unfiltered = n, remaining = length - n;
        int mc = mc_, maxStride = maxStride_;
        const int half = static_cast<int>(p_.maxSegment / 2);
        int64_t sum0 = 0, sumSel = 0, planned = 0;
        int q = n;
        auto update = [&](int i, int r) {
            uint8_t& v = tables_[i][ctx[i] | r];
            if (v < epoch + (L >> 11)) {
                v = static_cast<uint8_t>(v < epoch ? epoch : v + 1);
                ++count[i];
            }
            ctx[i] = r << 8;
        };
        auto scoreAll = [&](int x) {
            for (int i = mc; i >= 1; --i) update(i, (x - dst[q - s[i]]) & 255);
            for (int k = 5; k < maxStride; ++k) score[k] += std::abs(x - dst[q - k]);
        };
        for (;;) {
            int pos = 0, w = 0;
            bool pending = false;
            while (pos < L) {
                const int b = src[q];
                int x;
                if (sel == 0) {
                    x = b;
                    scoreAll(x);
                    update(0, x);
                } else if (L >= half) {
                    update(sel, b);
                    x = (b + dst[q - s[sel]]) & 255;
                    update(0, x);
                } else {
                    x = (b + dst[q - s[sel]]) & 255;
                    scoreAll(x);
                    update(0, x);
                }
                if (sel != 0 && !pending && pos >= 128 && std::min(pos >> 4, 32) + count[0] < count[sel]) L = pos - 1;
                if (++w > 256) {
                    int base = count[sel] - prev[sel];
                    if (sel == 0 || L < half) {
                        int best = sel;
                        for (int i = mc; i >= 1; --i) {
                            if (count[i] - prev[i] < base) {
                                best = i;
                                base = count[i] - prev[i];
                            }
                            prev[i] = count[i];
                        }
                        w = 0;
                        const int candidate = base <= count[0] + 9 - prev[0] ? best : 0;
                        if (candidate != sel) {
                            pending = true;
                            L = pos - 1;
                        }
                    } else {
                        w = 0;
                        if (count[0] + 9 - prev[0] < base) {
                            pending = true;
                            L = pos - 1;
                        }
                        prev[sel] = count[sel];
                    }
                    prev[0] = count[0];
                }
                dst[q] = static_cast<uint8_t>(x);
                ++pos;
                ++q;
            }
            remaining -= pos;
            sum0 += count[0];
            sumSel += count[sel];
            if (sel != 0) planned += L;
            if (remaining <= 0) break;
            const bool flag = !pending && pos > 128 && count[sel] > count[0] + std::min((pos - 1) >> 4, 32);
            int next;
            auto clear = [&](int i) { std::fill(tables_[i].begin(), tables_[i].end(), 0); };
            if (sel != 0 && (L >= half || flag)) {
                next = count[0] < count[sel] ? 0 : sel;
                if (epoch > 249) {
                    epoch = 1;
                    for (int i = 0; i <= mc; ++i)
                        if (next == 0 || i == 0 || i == sel) clear(i);
                } else {
                    epoch += 5;
                }
            } else {
                const int margin = std::min(count[0] >> 5, 12) + (L >> 10);
                int best = 0, cost = count[0];
                for (int i = 1; i <= mc; ++i)
                    if (cost > count[i] + margin) {
                        best = i;
                        cost = count[i];
                    }
                next = (sel != 0 && best != 0 && best != sel && count[sel] < count[best] + 10) ? sel : best;
                if (epoch > 249) {
                    epoch = 1;
                    for (int i = 0; i <= mc; ++i) clear(i);
                } else {
                    epoch += 5;
                }
            }
            if (maxStride != 0) {
                if (next > 5) {
                    s[5] = s[next];
                    next = 5;
                }
                std::array<bool, 53> taken{};
                taken[8] = true;
                int slot = 5;
                if (next == 5) {
                    taken[s[5]] = true;
                    slot = 6;
                }
                for (; slot <= mc; ++slot) {
                    int best = -1;
                    for (int k = 5; k < maxStride; ++k)
                        if (!taken[k] && (best < 0 || score[k] < score[best])) best = k;
                    s[slot] = best;
                    taken[best] = true;
                }
                score = {};
            }
            count = {};
            L = next == sel ? std::min(L + static_cast<int>(p_.segmentStep), static_cast<int>(p_.maxSegment))
                            : static_cast<int>(p_.firstSegment);
            if (next == 0) {
                unfiltered += L;
                if (unfiltered > 16383) {
                    mc = reduced_;
                    if (mc <= 4) maxStride = 0;
                }
            }
            prev = {};
            L = std::min(L, remaining);
            sel = next;
        }
        if (sum0 < sumSel + sumSel / 64 || planned < std::min(length >> 7, 3072)) return FilterReport::none;
        return planned > (length >> 3) ? FilterReport::mostly : FilterReport::partly;
    }

private:
    RecordFilterParameters p_;
    uint32_t mc_, reduced_, maxStride_;
    std::vector<std::vector<uint8_t>> tables_;
};

// Inputs of many kinds, as coded bytes for the decoder: the writer's coding
// of real and generated data, and arbitrary bytes.
std::vector<std::pair<std::string, Bytes>> codedInputs(uint32_t level) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    auto add = [&](std::string name, const Bytes& original) {
        inputs.emplace_back(name + " coded", writer::encodeFilterStage(original, level).coded);
        inputs.emplace_back(name, original);
    };
    add("kennedy.xls", corpusFile("kennedy.xls"));
    add("sum", corpusFile("sum"));
    Bytes text = corpusFile("alice29.txt");
    text.resize(60000);
    add("alice29.txt", text);
    for (const uint32_t width : {2u, 3u, 5u, 7u, 12u, 29u, 37u, 52u}) add("table " + std::to_string(width), recordTable(width, 40000));
    // Tables whose width changes, with noise between them.
    Bytes changing = recordTable(6, 20000);
    const Bytes noise = randomBytes(3000, 11);
    changing.insert(changing.end(), noise.begin(), noise.end());
    for (const uint32_t width : {16u, 3u, 44u}) {
        const Bytes t = recordTable(width, 15000, width);
        changing.insert(changing.end(), t.begin(), t.end());
    }
    add("changing widths", changing);
    add("random", randomBytes(30000, 5));
    return inputs;
}

TEST(RecordFilter, MatchesTheByteByByteReading) {
    for (const uint32_t level : {1u, 2u}) {
        ReferenceRecordFilter reference(level == 1 ? kRecordFilterLevel1 : kRecordFilterLevel2);
        Filter f(level);
        for (const auto& [name, src] : codedInputs(level)) {
            SCOPED_TRACE(name + " level " + std::to_string(level));
            Bytes expected(src.size());
            const FilterReport report = reference.decode(src.data(), static_cast<int>(src.size()), expected.data());
            Bytes out;
            const FilterResult r = f.decode(src, out);
            EXPECT_EQ(r.written, src.size());
            EXPECT_EQ(out, expected);
            EXPECT_EQ(r.report, report);
        }
    }
}

TEST(Filters, WriterCodingDecodesBack) {
    for (const uint32_t level : {0u, 1u, 2u}) {
        Filter f(level);
        for (const auto& [name, original] : codedInputs(level)) {
            SCOPED_TRACE(name + " level " + std::to_string(level));
            const writer::FilterEncoding e = writer::encodeFilterStage(original, level);
            if (!e.complete) continue;
            Bytes out;
            const FilterResult r = f.decode(e.coded, out);
            EXPECT_EQ(r.written, original.size());
            EXPECT_EQ(r.report, e.report);
            EXPECT_EQ(out, original);
        }
    }
}

// Which data the filters take to: strides 2, 3 and 4 at every level, longer
// ones only with the stride search of level 2 (and 6, 8 and 12 with the
// delta filter's distances).
TEST(Filters, ReportsByKindOfData) {
    struct Case {
        const char* name;
        Bytes data;
        std::array<FilterReport, 3> reports;  // levels 0, 1, 2
    };
    using R = FilterReport;
    const std::vector<Case> cases = {
        {"width 3", recordTable(3, 60000), {R::mostly, R::mostly, R::mostly}},
        {"width 8", recordTable(8, 60000), {R::mostly, R::none, R::mostly}},
        {"width 37", recordTable(37, 60000), {R::none, R::none, R::mostly}},
        {"width 52", recordTable(52, 60000), {R::none, R::none, R::mostly}},
        {"kennedy.xls", corpusFile("kennedy.xls"), {R::mostly, R::none, R::mostly}},
        {"text", corpusFile("alice29.txt"), {R::none, R::none, R::none}},
        {"random", randomBytes(60000, 2), {R::none, R::none, R::none}},
    };
    for (const Case& c : cases) {
        for (uint32_t level = 0; level <= 2; ++level) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            EXPECT_EQ(writer::encodeFilterStage(c.data, level).report, c.reports[level]);
            EXPECT_EQ(writer::encodeFiltered(c.data, level).has_value(), c.reports[level] != R::none);
        }
    }
}

// Arbitrary input never makes a filter read or write outside its buffers
// (the sanitizer build checks reads; Filter::decode checks the guard bytes).
TEST(Filters, HostileInputStaysInsideTheBuffers) {
    std::mt19937 rng(17);
    for (const uint32_t level : {0u, 1u, 2u}) {
        Filter f(level);
        for (const uint32_t length : {0u, 1u, 24u, 53u, 512u, 9216u, 9844u, 11317u, 70000u}) {
            SCOPED_TRACE(std::to_string(length) + " level " + std::to_string(level));
            Bytes src(length);
            // Mostly small values, so the filters switch models and distances often.
            for (auto& b : src) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
            Bytes out;
            EXPECT_LE(f.decode(src, out).written, length);
        }
    }
}

TEST(RecordFilter, ScratchNeededAndParameters) {
    Bytes scratch(kScratchBytes);
    const RecordFilter level1(scratch, kRecordFilterLevel1);
    const RecordFilter level2(scratch, kRecordFilterLevel2);
    EXPECT_EQ(level1.scratchNeeded(), 4u * 65536);
    EXPECT_EQ(level2.scratchNeeded(), 13u * 65536);
    EXPECT_EQ(level1.maxStride(), 0u);
    EXPECT_EQ(level2.maxStride(), 53u);
    EXPECT_EQ(level1.minimumLength(), 11317u);
    EXPECT_EQ(level2.minimumLength(), 9844u);
    EXPECT_EQ(DeltaFilter().scratchNeeded(), 0u);

    Bytes small(13 * 65536 - 1);
    EXPECT_THROW(RecordFilter(small, kRecordFilterLevel2), ConstructionError);
    for (RecordFilterParameters p : {RecordFilterParameters{0, 0, 768, 8192, 1024, 0, false},
                                     RecordFilterParameters{11, 6, 600, 6719, 915, 48, true},
                                     RecordFilterParameters{3, 3, 0, 8192, 1024, 0, false},
                                     RecordFilterParameters{3, 3, 768, 10240, 1024, 0, false},
                                     RecordFilterParameters{10, 6, 600, 6719, 915, 0, true},
                                     RecordFilterParameters{3, 3, 768, 8192, 1024, 0, true}}) {
        EXPECT_THROW(RecordFilter(scratch, p), ConstructionError);
    }
    EXPECT_THROW(makeBlockFilter(3, scratch), ConstructionError);
}

// The writer's choices: "record" where the filter reports success, "auto"
// only where its output also looks cheaper to code.
TEST(RecordFilterWriter, PieceChoices) {
    struct Case {
        const char* coder;
        const char* name;
        Bytes data;
        uint32_t level;
        uint32_t type;
    };
    const Bytes ptt5 = corpusFile("ptt5");
    const std::vector<Case> cases = {
        {"record", "kennedy.xls", corpusFile("kennedy.xls"), 2, 0},
        {"record", "text", corpusFile("alice29.txt"), 2, 5},
        {"record", "short table", recordTable(3, 9000), 1, 5},
        {"record", "ptt5", ptt5, 0, 0},
        {"auto", "ptt5", ptt5, 0, 5},  // the delta filter reports success on its zeros, but they code worse
        {"auto", "table", recordTable(3, 60000), 1, 0},
        {"auto", "text", corpusFile("alice29.txt"), 0, 4},  // text is the text type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coder) + " " + c.name);
        const writer::PieceCoder* coder = writer::pieceCoderNamed(c.coder);
        ASSERT_NE(coder, nullptr);
        const writer::SubBlockRecipe r = (*coder)(writer::FilePiece{c.data, c.data, 0, c.name}, c.level);
        EXPECT_EQ(r.type, c.type);
        EXPECT_FALSE(r.lzpPrePass);
    }
    const Bytes table = recordTable(5, 30000);
    const writer::SubBlockRecipe lzp =
        (*writer::pieceCoderNamed("record-lzp"))(writer::FilePiece{table, table, 0, "t"}, 2);
    EXPECT_EQ(lzp.type, 0u);
    EXPECT_TRUE(lzp.lzpPrePass);
}

}  // namespace
}  // namespace unqbz
