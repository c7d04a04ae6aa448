#include "transforms/image_predictor.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/construction_error.h"

namespace unqbz {

namespace {

// |v| mod 256, for -511 <= v <= 511.
inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(std::abs(v)) & 0xFF; }

}  // namespace

ImagePredictor::ImagePredictor(std::span<uint8_t> tables) : tables_(tables.data()) {
    if (tables.size() < kWorkBytes) throw ConstructionError();
}

void ImagePredictor::decodeImage(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t imageWidth) {
    assert(dst.size() >= src.size());
    const size_t length = src.size();
    const uint8_t* in = src.data();
    uint8_t* out = dst.data();
    if (length <= kCopyLength || imageWidth <= 1) {
        if (length != 0) std::memcpy(out, in, length);
        return;
    }

    // The first row and one more pixel: left neighbour only.
    const size_t stride = size_t{3} * imageWidth;
    const size_t head = std::min(stride + 3, length);
    std::memcpy(out, in, 3);
    for (size_t i = 3; i < head; ++i) out[i] = static_cast<uint8_t>(in[i] + out[i - 3]);
    if (head == length) return;

    std::memset(tables_, 0, kWorkBytes);
    for (auto& ring : contexts_) ring.fill(0);
    errors_.fill(0);
    Run run{};
    for (size_t p = head; p < length;) {
        // Up to and including the byte of the next mode decision.
        const size_t segment =
            std::min<size_t>(length - p, ((kDecisionSlot - run.slot) & (kDecisionPeriod - 1)) + 1);
        predict(in, out, p, segment, stride, run);
        countContexts(segment, run);
        p += segment;
        if (((run.slot - 1) & (kDecisionPeriod - 1)) == kDecisionSlot) decideMode(run);
    }
}

// Predicts `count` bytes from position p on with the segment's mode, in runs
// over which the prediction stays the same.
void ImagePredictor::predict(const uint8_t* in, uint8_t* out, size_t p, size_t count, size_t stride, Run& run) {
    for (size_t j = 0; j < count;) {
        if (run.mode == 0) {
            j = predictRun<Guess::none, false>(in, out, p, j, count, stride, run);
        } else if (run.mode == 1) {
            j = predictRun<Guess::left, false>(in, out, p, j, count, stride, run);
        } else {
            switch (run.chosen) {
                case 0: j = predictRun<Guess::left, true>(in, out, p, j, count, stride, run); break;
                case 1: j = predictRun<Guess::up, true>(in, out, p, j, count, stride, run); break;
                case 2: j = predictRun<Guess::gradient, true>(in, out, p, j, count, stride, run); break;
                default: j = predictRun<Guess::median, true>(in, out, p, j, count, stride, run); break;
            }
        }
    }
}

// Bytes j .. count - 1 of the segment at p, each predicted by kGuess; with
// kFollowChoice the run ends after the byte at which the adaptive choice
// moves away from kGuess. Returns where it ended. Each byte keeps the error
// windows and the choice up to date and leaves its three context bytes in
// the segment array.
//
// The prediction is a constant of the loop, not a value the previous byte
// computes: the choice then only decides a well-predicted branch, and the
// loop is not bound by the long chain from one byte's choice to the next.
template <ImagePredictor::Guess kGuess, bool kFollowChoice>
size_t ImagePredictor::predictRun(const uint8_t* in, uint8_t* out, size_t p, size_t j, size_t count, size_t stride,
                                  Run& run) {
    uint32_t chosen = run.chosen;
    uint32_t k = run.k;
    // The four window sums share one word, 16 bits each: a sum is at most
    // 192 x 255, so the 64-bit arithmetic never carries or borrows between
    // lanes once a position is done. The windows keep the same layout.
    uint64_t sums = run.sums;
    uint64_t* const window = errors_.data();
    uint32_t last0 = run.last[0], last1 = run.last[1], last2 = run.last[2];
    const ptrdiff_t fromOut = in - out;
    const auto back = static_cast<ptrdiff_t>(stride);
    uint8_t* dst = out + p + j;
    for (; j < count; ++dst) {
        const int32_t left = dst[-3];
        const int32_t up = dst[-back];
        const int32_t diagonal = dst[-back - 3];
        const int32_t gradient = left + up - diagonal;
        // The median predictor is the median of left, up and the gradient.
        const int32_t median = std::max(std::min(left, up), std::min(std::max(left, up), gradient));

        int32_t guess = 0;
        if constexpr (kGuess == Guess::left) guess = left;
        if constexpr (kGuess == Guess::up) guess = up;
        if constexpr (kGuess == Guess::gradient) guess = gradient;
        if constexpr (kGuess == Guess::median) guess = median;
        const int32_t x = static_cast<uint8_t>(dst[fromOut] + guess);
        *dst = static_cast<uint8_t>(x);

        const int32_t r0 = x - left, r1 = x - up, r2 = x - gradient, r3 = x - median;
        const uint64_t magnitudes = uint64_t{magnitude(r0)} | uint64_t{magnitude(r1)} << 16 |
                                    uint64_t{magnitude(r2)} << 32 | uint64_t{magnitude(r3)} << 48;
        sums = sums + magnitudes - window[k];
        window[k] = magnitudes;
        k = k + 1 == kWindow ? 0 : k + 1;

        // Ties keep the earlier choice, except that 1 wins a tie with 0.
        const auto sum0 = static_cast<uint32_t>(sums & 0xFFFF), sum1 = static_cast<uint32_t>((sums >> 16) & 0xFFFF);
        const auto sum2 = static_cast<uint32_t>((sums >> 32) & 0xFFFF), sum3 = static_cast<uint32_t>(sums >> 48);
        uint32_t next = sum1 <= sum0 ? 1 : 0;
        uint32_t best = sum1 <= sum0 ? sum1 : sum0;
        int32_t rc = sum1 <= sum0 ? r1 : r0;
        const bool take2 = sum2 < best;
        next = take2 ? 2 : next;
        best = take2 ? sum2 : best;
        rc = take2 ? r2 : rc;
        const bool take3 = sum3 < best;
        next = take3 ? 3 : next;
        rc = take3 ? r3 : rc;
        last0 = ((last0 << 8) | static_cast<uint32_t>(x)) & 0xFFFF;
        last1 = ((last1 << 8) | (static_cast<uint32_t>(r0) & 0xFF)) & 0xFFFF;
        last2 = ((last2 << 8) | (static_cast<uint32_t>(rc) & 0xFF)) & 0xFFFF;
        segment_[0][j] = static_cast<uint16_t>(last0);
        segment_[1][j] = static_cast<uint16_t>(last1);
        segment_[2][j] = static_cast<uint16_t>(last2);
        ++j;
        if constexpr (kFollowChoice) {
            if (next != static_cast<uint32_t>(kGuess) - 1) [[unlikely]] {
                chosen = next;
                break;
            }
        } else {
            chosen = next;
        }
    }
    run.chosen = chosen;
    run.k = k;
    run.sums = sums;
    run.last = {last0, last1, last2};
    return j;
}

// One table's part of a segment: at each slot the old context leaves the
// table and the new one enters it. The ring's entries for the segment's
// slots are the leaving contexts; the new ones replace them.
void ImagePredictor::countTable(uint8_t* table, uint16_t* ring, const uint16_t* contexts, size_t n, uint32_t slot,
                                int32_t& count) {
    std::array<uint16_t, kDecisionPeriod> leaving;
    assert(n <= leaving.size());
    const size_t first = std::min<size_t>(n, kHistory - slot);
    std::memcpy(leaving.data(), ring + slot, first * 2);
    std::memcpy(leaving.data() + first, ring, (n - first) * 2);
    std::memcpy(ring + slot, contexts, first * 2);
    std::memcpy(ring, contexts + first, (n - first) * 2);
    int32_t c = count;
    for (size_t j = 0; j < n; ++j) {
        const uint32_t out = leaving[j], in = contexts[j];
        const uint32_t was = table[out];
        if (out == in) {
            // Out and in again (common in flat areas): only a counter at 0
            // changes, to 1. Skipping the rest avoids a chain of stores and
            // loads at one address.
            if (was == 0) {
                table[in] = 1;
                ++c;
            }
            continue;
        }
        // Lowered when above 0, the count falling when it was 1..8; then
        // raised below 255, the count rising when it was below 8.
        table[out] = static_cast<uint8_t>(was - (was != 0 ? 1 : 0));
        c -= was - 1 < 8 ? 1 : 0;
        const uint32_t now = table[in];
        table[in] = static_cast<uint8_t>(now + (now != 255 ? 1 : 0));
        c += now < 8 ? 1 : 0;
    }
    count = c;
}

// The context rings and counter tables for the segment's bytes. Counters
// saturate at 255; each table's count sums min(counter, 8) over all
// contexts, so it moves only when a counter crosses below 8.
void ImagePredictor::countContexts(size_t count, Run& run) {
    for (uint32_t t = 0; t < 3; ++t)
        countTable(tables_ + t * kTableBytes, contexts_[t].data(), segment_[t].data(), count, run.slot, run.count[t]);
    run.slot = (run.slot + static_cast<uint32_t>(count)) & (kHistory - 1);
}

// The mode for the bytes after a decision slot, from the context counts.
void ImagePredictor::decideMode(Run& run) {
    const auto [count0, count1, count2] = run.count;
    if (count0 < std::min(count1, count2)) {
        run.mode = 0;
    } else if (int64_t{count2} + run.bias < int64_t{count1} + 21) {
        run.bias = std::max(run.bias >> 2, 1u);
        run.mode = 2;
    } else {
        run.bias = std::min({run.bias + 64, 8 * run.bias, 372u});
        run.mode = 1;
    }
}

}  // namespace unqbz
