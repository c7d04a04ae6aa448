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
#include <bit>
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
// The bytes are taken a chunk at a time: up to the next 257-byte window
// comparison, cut short where the segment ends early. Models are independent
// of each other, so each runs over the chunk on its own (model-major), and the
// stride scores are sums of absolute differences over the chunk; the counts
// the comparisons see are those of a byte-by-byte pass.
//
// Invariants: no stride exceeds the head length, so q - stride never leaves
// the buffers; table values stay below 256 (epoch <= 251 and a value
// only grows while below epoch + (L >> 11) <= 255); each segment codes at
// least one byte, so the call ends. Tables are indexed by (previous residual)
// | (residual << 8), which is as good as the other order, since only the
// pairs matter.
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
          minimumLength_(filter.minimumLength()),
          half_(static_cast<int32_t>(parameters_.maxSegment / 2)) {}

    FilterResult run(const uint8_t* in, uint32_t length, uint8_t* out);

private:
    using Models = std::array<uint32_t, RecordFilter::kMaxModels + 1>;
    using Counts = std::array<int32_t, RecordFilter::kMaxModels + 1>;

    uint8_t* table(uint32_t i) const { return tables_ + size_t{i} * RecordFilter::kTableBytes; }
    void clearTables() { std::memset(tables_, 0, size_t{modelCount_ + 1} * RecordFilter::kTableBytes); }

    // Counts one model's pairs: a pair (previous residual, r) is novel or rare
    // in this epoch while its counter is below epoch + (L >> 11); counting it
    // raises the counter to epoch, or by one once it is there. The counter
    // just written stays in a register: runs of one pair are common and
    // would otherwise wait on each store.
    class PairCounter {
    public:
        PairCounter(uint8_t* table, uint32_t threshold, uint32_t epoch)
            : table_(table), threshold_(threshold), epoch_(epoch) {}
        // 1 when the pair at index is counted.
        uint32_t count(uint32_t index) {
            uint32_t v;
            if (index == lastIndex_) v = lastValue_;
            else v = table_[index];
            const uint32_t novel = v < threshold_ ? 1 : 0;
            lastValue_ = std::max(v + novel, epoch_);
            lastIndex_ = index;
            table_[index] = static_cast<uint8_t>(lastValue_);
            return novel;
        }

    private:
        uint8_t* table_;
        uint32_t threshold_;
        uint32_t epoch_;
        uint32_t lastIndex_ = ~0u;
        uint32_t lastValue_ = 0;
    };

    uint32_t codeChunk(const uint8_t* in, uint8_t* out, uint32_t q, uint32_t n, bool allModels);
    // Whether the next n bytes of a stride model's segment could end it
    // early. Each byte raises count_sel - count_0 by one at most, while the
    // margin it must pass never falls, so mostly they cannot.
    bool earlyEndPossible(uint32_t n) const {
        using namespace record;
        const int32_t lastPos = pos_ + static_cast<int32_t>(n) - 1;
        if (lastPos < kEarlyEndStart) return false;
        const int32_t reach = count_[sel_] - count_[0] + static_cast<int32_t>(n);
        return reach > earlyEndMargin(std::max(pos_, kEarlyEndStart));
    }
    void countModel(uint32_t i, const uint8_t* original, uint32_t n);
    void scoreStrides(const uint8_t* original, uint32_t n);
    void compareWindow(int32_t pos);
    uint32_t chooseNext(bool flag);
    void reassignStrides(uint32_t& next);

    const RecordFilterParameters& parameters_;
    uint8_t* tables_;
    uint32_t modelCount_;
    const uint32_t reducedCount_;
    uint32_t maxStride_;
    const uint32_t head_;
    const uint32_t minimumLength_;
    const int32_t half_;  // maxSegment / 2: segments at least this long are long

    Models stride_ = record::kInitialStrides;
    Models last_{};       // each model's previous residual (its context)
    Counts count_{};
    Counts prev_{};
    std::array<uint32_t, record::kLargestMaxStride> strideScore_{};  // by stride
    uint32_t epoch_ = 1;
    uint32_t threshold_ = 0;  // epoch + (L >> 11) for the current segment
    uint32_t sel_ = 0;
    int32_t segment_ = 0;     // L, the planned segment length
    int32_t pos_ = 0;
    uint32_t window_ = 0;     // bytes since the last window comparison
    bool pending_ = false;    // a window comparison asked for another model
};

template <Direction direction>
FilterResult RecordScan<direction>::run(const uint8_t* in, uint32_t length, uint8_t* out) {
    using namespace record;
    if (length < minimumLength_) return {FilterReport::none, 0};
    std::memcpy(out, in, head_);
    // The first contexts are raw bytes, not residuals.
    last_[0] = in[head_ - 1];
    for (uint32_t i = 1; i <= RecordFilter::kMaxModels; ++i) last_[i] = in[head_ - stride_[i]];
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
        const bool allModels = sel_ == 0 || segment_ < half_;
        while (pos_ < segment_) {
            const uint32_t chunk = std::min(static_cast<uint32_t>(segment_ - pos_), kWindow - window_);
            const uint32_t n = codeChunk(in, out, q, chunk, allModels);
            window_ += n;
            pos_ += static_cast<int32_t>(n);
            q += n;
            if (window_ == kWindow) compareWindow(pos_ - 1);
        }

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

// Codes up to n bytes from q with the segment's model and counts them.
// Returns the bytes that belong to the segment: n, or fewer when it ends
// early. (Bytes behind an early end are coded with the wrong model here and
// coded again by the next segment.)
template <Direction direction>
uint32_t RecordScan<direction>::codeChunk(const uint8_t* in, uint8_t* out, uint32_t q, uint32_t n, bool allModels) {
    using namespace record;
    const uint32_t sel = sel_;
    const uint32_t s = stride_[sel];
    if (sel == 0) {
        std::memcpy(out + q, in + q, n);
    } else if constexpr (direction == Direction::decode) {
        for (uint32_t j = q; j < q + n; ++j) out[j] = static_cast<uint8_t>(in[j] + out[j - s]);
    } else {
        for (uint32_t j = q; j < q + n; ++j) out[j] = static_cast<uint8_t>(in[j] - in[j - s]);
    }
    const uint8_t* original = (direction == Direction::decode ? out : in) + q;
    const uint8_t* coded = (direction == Direction::decode ? in : out) + q;

    if (sel != 0 && !earlyEndPossible(n)) {
        countModel(0, original, n);
        countModel(sel, original, n);
    } else if (sel != 0) {
        // Models 0 and sel byte by byte: a stride model whose costs run
        // clearly above model 0's ends the segment early. (No switch is
        // pending yet: a window comparison that asks for one ends the segment.)
        PairCounter model0(table(0), threshold_, epoch_);
        PairCounter modelSel(table(sel), threshold_, epoch_);
        uint32_t last0 = last_[0], lastSel = last_[sel];
        int32_t count0 = count_[0], countSel = count_[sel];
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t x = original[j], r = coded[j];
            count0 += static_cast<int32_t>(model0.count(last0 | x << 8));
            countSel += static_cast<int32_t>(modelSel.count(lastSel | r << 8));
            last0 = x;
            lastSel = r;
            const int32_t pos = pos_ + static_cast<int32_t>(j);
            if (pos >= kEarlyEndStart && earlyEndMargin(pos) + count0 < countSel) [[unlikely]] {
                segment_ = pos - 1;
                n = j + 1;
                break;
            }
        }
        last_[0] = last0;
        last_[sel] = lastSel;
        count_[0] = count0;
        count_[sel] = countSel;
    }
    if (allModels) {
        // Models 0 and sel are counted already when sel is a stride model.
        for (uint32_t i = sel == 0 ? 0 : 1; i <= modelCount_; ++i)
            if (sel == 0 || i != sel) countModel(i, original, n);
        if (maxStride_ != 0) scoreStrides(original, n);
    }
    return n;
}

// Counts model i's pairs over original[0, n) (original[-stride] onwards are
// the bytes before).
template <Direction direction>
void RecordScan<direction>::countModel(uint32_t i, const uint8_t* original, uint32_t n) {
    // residual[0] is the context, residual[j + 1] the residual of byte j, so
    // each pair is one unaligned 16-bit read.
    std::array<uint8_t, record::kWindow + 2> residual;
    residual[0] = static_cast<uint8_t>(last_[i]);
    if (i == 0) {
        std::memcpy(residual.data() + 1, original, n);
    } else {
        const uint8_t* reference = original - stride_[i];
        for (uint32_t j = 0; j < n; ++j) residual[j + 1] = static_cast<uint8_t>(original[j] - reference[j]);
    }
    PairCounter model(table(i), threshold_, epoch_);
    uint32_t counted = 0;
    for (uint32_t j = 0; j < n; ++j) {
        uint16_t pair;
        std::memcpy(&pair, residual.data() + j, 2);
        if constexpr (std::endian::native == std::endian::big) pair = static_cast<uint16_t>(pair >> 8 | pair << 8);
        counted += model.count(pair);
    }
    count_[i] += static_cast<int32_t>(counted);
    last_[i] = residual[n];
}

// strideScore[k] += |x - the byte k before| over the chunk, k = 5 .. maxStride - 1.
template <Direction direction>
void RecordScan<direction>::scoreStrides(const uint8_t* original, uint32_t n) {
    for (uint32_t k = record::kFirstCandidate; k < maxStride_; ++k) {
        const uint8_t* reference = original - k;
        uint32_t sum = 0;
        for (uint32_t j = 0; j < n; ++j) {
            const int32_t d = static_cast<int32_t>(original[j]) - static_cast<int32_t>(reference[j]);
            sum += static_cast<uint32_t>(d < 0 ? -d : d);
        }
        strideScore_[k] += sum;
    }
}

// At every 257th byte of a segment (pos): whether another model did better
// over the window just passed; if so the segment ends after this byte.
template <Direction direction>
void RecordScan<direction>::compareWindow(int32_t pos) {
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
            segment_ = pos - 1;
        }
    } else {
        if (count_[0] + kWindowMargin - prev_[0] < base) {
            pending_ = true;
            segment_ = pos - 1;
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
            if (best == 0 || strideScore_[k] < strideScore_[best]) best = k;
        }
        if (best == 0) break;  // cannot happen: the constructor checked there are enough candidates
        stride_[slot] = best;
        taken[best] = true;
    }
    strideScore_ = {};
}

}  // namespace unqbz::filter_scan
