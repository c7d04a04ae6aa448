// The passes of the delta and record filters, in either direction. The block
// decoder runs them to decode and the writer's encoder twin to encode; every
// choice a pass makes depends only on original bytes it has already passed,
// so both directions choose alike and no choice is stored.
//
// Direction::decode: in holds the coded bytes, out receives the original.
// Direction::encode: in holds the original bytes, out receives the coded ones.
// In both, in and out hold `length` bytes and do not overlap.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "transforms/record_filter.h"

namespace unqbz::filter_scan {

enum class Direction { decode, encode };

// ---------------------------------------------------------------- delta filter

namespace delta {

inline constexpr uint32_t kHead = 512;           // bytes copied unchanged
inline constexpr uint32_t kPlainLimit = 16384;   // plain bytes after which the scan gives up
inline constexpr int32_t kScoreToStart = 16000;  // a distance whose score passes this starts delta coding
inline constexpr uint32_t kMinFiltered = 4095;   // the filtered share must exceed this
inline constexpr int32_t kTolerance = 23;        // a delta residual further off counts as bad
inline constexpr int32_t kBadPenalty = 5;
inline constexpr int32_t kBadRecovery = 3;
inline constexpr int32_t kBadLimit = 256;        // more bad than this ends delta coding
inline constexpr std::array<uint32_t, 6> kDistances = {2, 3, 4, 6, 8, 13};

// Score of a byte difference d (mod 256) for a candidate distance: high for
// near-equal bytes, strongly negative for distant ones.
constexpr std::array<int32_t, 256> makeSimilarity() {
    std::array<int32_t, 256> table{};
    for (uint32_t d = 0; d < 256; ++d) {
        const uint32_t m = d < 128 ? d : 255 - d;  // 0 and 255, 1 and 254, ... score alike
        table[d] = m <= 1 ? 15 : m <= 3 ? 7 : m <= 7 ? 3 : m <= 15 ? 1 : -64;
    }
    return table;
}

inline constexpr std::array<int32_t, 256> kSimilarity = makeSimilarity();

// Delta codes in[p ..] at distance dist until the end or until too many
// residuals were bad; returns the position behind the last byte coded and
// sets stopped when delta coding switched off there.
template <Direction direction>
inline uint32_t deltaRun(const uint8_t* in, uint8_t* out, uint32_t p, uint32_t length, uint32_t dist, int32_t& bad,
                         bool& stopped) {
    for (; p < length; ++p) {
        uint32_t reference, x;
        if constexpr (direction == Direction::decode) {
            reference = out[p - dist];
            x = (in[p] + reference) & 0xFFu;
            out[p] = static_cast<uint8_t>(x);
        } else {
            reference = in[p - dist];
            x = in[p];
            out[p] = static_cast<uint8_t>(x - reference);
        }
        const int32_t d = static_cast<int32_t>(x) - static_cast<int32_t>(reference);
        if (d < -kTolerance || d > kTolerance) [[unlikely]] {
            bad += kBadPenalty;
            if (bad > kBadLimit) {
                stopped = true;
                return p + 1;
            }
        } else if (bad > 0) {
            bad -= kBadRecovery;
        }
    }
    return p;
}

}  // namespace delta

// Bytes 0..511 are copied; then plain bytes are scored for distances 2, 3, 4,
// 6, 8 and 13 until one passes and delta coding at that distance starts with
// the next byte, until too many bad residuals switch it off again (scores
// restart). After 16384 plain bytes the scan ends; the rest is copied, unless
// the filtered share is too small to bother, in which case the call gives up
// with only the bytes up to the stopping position written.
template <Direction direction>
FilterResult deltaScan(const uint8_t* in, uint32_t length, uint8_t* out) {
    using namespace delta;
    if (length <= DeltaFilter::kMaxUnfilteredLength) return {FilterReport::none, 0};
    const uint8_t* original = direction == Direction::decode ? out : in;
    std::memcpy(out, in, kHead);
    std::array<int32_t, kDistances.size()> score{};
    int32_t bad = 0;
    uint32_t dist = 0;
    uint32_t plain = 0;
    uint32_t stop = length;
    uint32_t p = kHead;
    while (p < length) {
        if (dist != 0) {
            bool stopped = false;
            p = deltaRun<direction>(in, out, p, length, dist, bad, stopped);
            if (stopped) {
                score = {};
                bad = 0;
                dist = 0;
            }
            continue;
        }
        // A plain byte is the same in both directions.
        const uint32_t x = in[p];
        out[p] = static_cast<uint8_t>(x);
        ++plain;
        if (plain > kPlainLimit) {
            stop = p;
            break;
        }
        for (size_t j = 0; j < kDistances.size(); ++j) {
            score[j] += kSimilarity[(x - original[p - kDistances[j]]) & 0xFFu];
            if (score[j] > kScoreToStart) dist = kDistances[j];
        }
        ++p;
    }
    const uint32_t filtered = stop - plain;
    if (filtered <= kMinFiltered) return {FilterReport::none, stop == length ? length : stop + 1};
    if (stop < length) std::memcpy(out + stop, in + stop, length - stop);
    return {filtered > length / 10 ? FilterReport::mostly : FilterReport::partly, length};
}

// --------------------------------------------------------------- record filter

namespace record {

inline constexpr uint32_t kMinHead = 24;
inline constexpr uint32_t kFirstCandidate = 5;      // smallest stride of the search
inline constexpr uint32_t kFixedSearchStride = 8;   // belongs to model 4, never searched
inline constexpr uint32_t kLargestMaxStride = 53;
inline constexpr uint32_t kMaxCandidates = kLargestMaxStride - kFirstCandidate;
inline constexpr uint32_t kSearchedFirstSlot = 5;   // slots 5 .. modelCount take searched strides
inline constexpr uint32_t kWindow = 257;            // bytes between model comparisons
inline constexpr int32_t kEarlyEndStart = 128;      // no early end in a segment's first bytes
inline constexpr int32_t kWindowMargin = 9;
inline constexpr int32_t kKeepMargin = 10;
inline constexpr uint32_t kUnfilteredLimit = 16383; // beyond it only reducedCount models stay
inline constexpr uint32_t kEpochStep = 5;
inline constexpr uint32_t kLastEpoch = 249;         // an epoch above it restarts at 1, tables cleared
// Strides of models 0..10 at the start of every call (model 0: none).
inline constexpr std::array<uint32_t, RecordFilter::kMaxModels + 1> kInitialStrides = {0,  2,  3,  4,  8, 10,
                                                                                      16, 20, 12, 6,  24};

inline int32_t earlyEndMargin(int32_t pos) { return std::min(pos >> 4, 32); }

}  // namespace record

// One call of the record filter. Segment by segment the input is coded with
// one model; while the choice is uncertain (model 0, or a short segment)
// every model's cost is counted for each byte, in long segments only the
// chosen model's and model 0's.
//
// Invariants: every stride is below the head length, so q - stride never
// leaves the buffers; table values stay below 256 (epoch <= 251 and a value
// only grows while below epoch + (L >> 11) <= 255); each segment codes at
// least one byte, so the call ends.
template <Direction direction>
class RecordScan {
public:
    explicit RecordScan(const RecordFilter& filter)
        : parameters_(filter.parameters()),
          tables_(filter.tables()),
          modelCount_(parameters_.modelCount),
          reducedCount_(std::min(parameters_.reducedCount, parameters_.modelCount)),
          maxStride_(filter.maxStride()),
          head_(filter.headLength()),
          half_(static_cast<int32_t>(parameters_.maxSegment / 2)) {}

    FilterResult run(const uint8_t* in, uint32_t length, uint8_t* out);

private:
    using Models = std::array<uint32_t, RecordFilter::kMaxModels + 1>;
    using Counts = std::array<int32_t, RecordFilter::kMaxModels + 1>;

    uint8_t* table(uint32_t i) const { return tables_ + size_t{i} * RecordFilter::kTableBytes; }
    void clearTables() { std::memset(tables_, 0, size_t{modelCount_ + 1} * RecordFilter::kTableBytes); }

    // Counts the pair (previous residual, r) of model i when it is novel or
    // rare in this epoch.
    void update(uint32_t i, uint32_t r) {
        uint8_t& cell = table(i)[ctx_[i] | r];
        const uint32_t v = cell;
        const uint32_t novel = v < threshold_ ? 1 : 0;
        const uint32_t raised = std::max(v + 1, epoch_);
        cell = static_cast<uint8_t>(novel != 0 ? raised : v);
        count_[i] += static_cast<int32_t>(novel);
        ctx_[i] = r << 8;
    }

    // Every stride model's residual of x at q and the stride search's scores.
    void scoreAll(const uint8_t* original, uint32_t q, uint32_t x) {
        for (uint32_t i = modelCount_; i >= 1; --i) update(i, (x - original[q - stride_[i]]) & 0xFFu);
        if (maxStride_ != 0) {
            // window[t] is the byte at distance maxStride - 1 - t.
            const uint8_t* window = original + q - (maxStride_ - 1);
            const uint32_t n = maxStride_ - record::kFirstCandidate;
            const auto xb = static_cast<uint8_t>(x);
            for (uint32_t t = 0; t < n; ++t) {
                const uint8_t w = window[t];
                strideScore_[t] += static_cast<uint8_t>(w > xb ? w - xb : xb - w);
            }
        }
    }
    uint32_t strideScoreOf(uint32_t stride) const { return strideScore_[maxStride_ - 1 - stride]; }

    template <bool allModels>
    void runSegment(const uint8_t* in, uint8_t* out, uint32_t& q);
    void compareWindow();
    uint32_t chooseNext(bool flag);
    void reassignStrides(uint32_t& next);

    const RecordFilterParameters& parameters_;
    uint8_t* tables_;
    uint32_t modelCount_;
    const uint32_t reducedCount_;
    uint32_t maxStride_;
    const uint32_t head_;
    const int32_t half_;  // maxSegment / 2: segments at least this long are long

    Models stride_ = record::kInitialStrides;
    Models ctx_{};
    Counts count_{};
    Counts prev_{};
    std::array<uint32_t, record::kMaxCandidates> strideScore_{};
    uint32_t epoch_ = 1;
    uint32_t threshold_ = 0;  // epoch + (L >> 11) for the current segment
    uint32_t sel_ = 0;
    int32_t segment_ = 0;     // L, the planned segment length
    int32_t pos_ = 0;
    uint32_t window_ = 0;
    bool pending_ = false;    // a window comparison asked for another model
};

template <Direction direction>
FilterResult RecordScan<direction>::run(const uint8_t* in, uint32_t length, uint8_t* out) {
    using namespace record;
    if (length < uint64_t{parameters_.maxSegment} + 3125) return {FilterReport::none, 0};
    std::memcpy(out, in, head_);
    ctx_[0] = uint32_t{in[head_ - 1]} << 8;
    for (uint32_t i = 1; i <= RecordFilter::kMaxModels; ++i) ctx_[i] = uint32_t{in[head_ - stride_[i]]} << 8;
    if (parameters_.clearExtra)
        std::memset(table(modelCount_ + 1), 0, 2 * size_t{RecordFilter::kTableBytes});
    clearTables();

    segment_ = static_cast<int32_t>(parameters_.firstSegment);
    uint32_t unfiltered = head_;
    int64_t remaining = length - head_;
    uint64_t total0 = 0, totalSel = 0, filteredPlanned = 0;
    uint32_t q = head_;
    for (;;) {
        pos_ = 0;
        window_ = 0;
        pending_ = false;
        threshold_ = epoch_ + static_cast<uint32_t>(segment_ >> 11);
        if (sel_ != 0 && segment_ >= half_) runSegment<false>(in, out, q);
        else runSegment<true>(in, out, q);

        remaining -= pos_;
        total0 += static_cast<uint32_t>(count_[0]);
        totalSel += static_cast<uint32_t>(count_[sel_]);
        if (sel_ != 0) filteredPlanned += static_cast<uint32_t>(segment_);
        if (remaining <= 0) break;

        const bool flag = !pending_ && pos_ > kEarlyEndStart &&
                          count_[sel_] > count_[0] + earlyEndMargin(pos_ - 1);
        uint32_t next = chooseNext(flag);
        if (maxStride_ != 0) reassignStrides(next);
        count_ = {};
        segment_ = next == sel_ ? std::min(segment_ + static_cast<int32_t>(parameters_.segmentStep),
                                           static_cast<int32_t>(parameters_.maxSegment))
                                : static_cast<int32_t>(parameters_.firstSegment);
        if (next == 0) {
            unfiltered += static_cast<uint32_t>(segment_);
            if (unfiltered > kUnfilteredLimit) {
                modelCount_ = reducedCount_;
                if (modelCount_ < kSearchedFirstSlot) maxStride_ = 0;
            }
        }
        prev_ = {};
        segment_ = static_cast<int32_t>(std::min<int64_t>(segment_, remaining));
        sel_ = next;
    }

    FilterReport report;
    if (total0 < totalSel + totalSel / 64 || filteredPlanned < std::min<uint32_t>(length >> 7, 3072))
        report = FilterReport::none;
    else
        report = filteredPlanned > (length >> 3) ? FilterReport::mostly : FilterReport::partly;
    return {report, length};
}

// Codes positions q .. of one segment. allModels: model 0 or a short
// segment, where every model is scored; otherwise a long segment, where only
// the chosen model and model 0 are.
template <Direction direction>
template <bool allModels>
void RecordScan<direction>::runSegment(const uint8_t* in, uint8_t* out, uint32_t& q) {
    using namespace record;
    const uint8_t* original = direction == Direction::decode ? out : in;
    const uint32_t sel = sel_;
    const uint32_t s = stride_[sel];
    while (pos_ < segment_) {
        uint32_t coded, x;
        if constexpr (direction == Direction::decode) {
            coded = in[q];
            x = sel == 0 ? coded : (coded + out[q - s]) & 0xFFu;
        } else {
            x = in[q];
            coded = sel == 0 ? x : (x - in[q - s]) & 0xFFu;
        }
        if constexpr (allModels) {
            scoreAll(original, q, x);
        } else {
            update(sel, coded);
        }
        update(0, x);
        // A stride model whose costs run clearly above model 0's ends early.
        if (sel != 0 && !pending_ && pos_ >= kEarlyEndStart && earlyEndMargin(pos_) + count_[0] < count_[sel])
            segment_ = pos_ - 1;
        if (++window_ >= kWindow) compareWindow();
        out[q] = static_cast<uint8_t>(direction == Direction::decode ? x : coded);
        ++pos_;
        ++q;
    }
}

// Every 257 bytes: whether another model did better over the window just
// passed; if so the segment ends after this byte.
template <Direction direction>
void RecordScan<direction>::compareWindow() {
    using namespace record;
    window_ = 0;
    int32_t base = count_[sel_] - prev_[sel_];
    if (sel_ == 0 || segment_ < half_) {
        uint32_t best = sel_;
        for (uint32_t i = modelCount_; i >= 1; --i) {
            const int32_t gained = count_[i] - prev_[i];
            if (gained < base) {
                best = i;
                base = gained;
            }
            prev_[i] = count_[i];
        }
        const uint32_t candidate = base <= count_[0] + kWindowMargin - prev_[0] ? best : 0;
        if (candidate != sel_) {
            pending_ = true;
            segment_ = pos_ - 1;
        }
    } else {
        if (count_[0] + kWindowMargin - prev_[0] < base) {
            pending_ = true;
            segment_ = pos_ - 1;
        }
        prev_[sel_] = count_[sel_];
    }
    prev_[0] = count_[0];
}

// The model of the next segment, with the epoch's bookkeeping.
template <Direction direction>
uint32_t RecordScan<direction>::chooseNext(bool flag) {
    using namespace record;
    uint32_t next;
    if (sel_ != 0 && (segment_ >= half_ || flag)) {
        next = count_[0] < count_[sel_] ? 0 : sel_;
        if (epoch_ > kLastEpoch) {
            epoch_ = 1;
            if (next == 0) {
                clearTables();
            } else {
                std::memset(table(0), 0, RecordFilter::kTableBytes);
                std::memset(table(sel_), 0, RecordFilter::kTableBytes);
            }
        } else {
            epoch_ += kEpochStep;
        }
        return next;
    }
    const int32_t margin = std::min(count_[0] >> 5, 12) + (segment_ >> 10);
    uint32_t best = 0;
    int32_t cost = count_[0];
    for (uint32_t i = 1; i <= modelCount_; ++i) {
        if (cost > count_[i] + margin) {
            best = i;
            cost = count_[i];
        }
    }
    const bool keep = sel_ != 0 && best != 0 && best != sel_ && count_[sel_] < count_[best] + kKeepMargin;
    next = keep ? sel_ : best;
    if (epoch_ > kLastEpoch) {
        epoch_ = 1;
        clearTables();
    } else {
        epoch_ += kEpochStep;
    }
    return next;
}

// Slots 5 .. modelCount take the searched strides of lowest score (ties to
// the smaller stride). A chosen model in a searched slot moves to slot 5 and
// keeps its stride. Tables and contexts stay as they are.
template <Direction direction>
void RecordScan<direction>::reassignStrides(uint32_t& next) {
    using namespace record;
    if (next > kSearchedFirstSlot) {
        stride_[kSearchedFirstSlot] = stride_[next];
        next = kSearchedFirstSlot;
    }
    std::array<bool, kLargestMaxStride> taken{};
    taken[kFixedSearchStride] = true;
    uint32_t slot = kSearchedFirstSlot;
    if (next == kSearchedFirstSlot) {
        taken[stride_[kSearchedFirstSlot]] = true;
        ++slot;
    }
    for (; slot <= modelCount_; ++slot) {
        uint32_t best = 0;
        for (uint32_t k = kFirstCandidate; k < maxStride_; ++k) {
            if (taken[k]) continue;
            if (best == 0 || strideScoreOf(k) < strideScoreOf(best)) best = k;
        }
        if (best == 0) break;  // cannot happen: the constructor checked there are enough candidates
        stride_[slot] = best;
        taken[best] = true;
    }
    strideScore_ = {};
}

}  // namespace unqbz::filter_scan
