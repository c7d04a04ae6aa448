#include "codec/post_bwt.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "entropy/integer_codes.h"
#include "platform/construction_error.h"
#include "platform/wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if UNQBZ_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace unqbz {
namespace post_bwt {

const std::array<ModelConfig, kDistanceModelCount> kDistanceConfig = {{
    {10, 3072, 16384},
    {8, 2048, 16384},
    {4, 1530, 8192},
    {4, 1024, 8192},
    {4, 786, 8192},
    {4, 512, 8192},
    {3, 384, 4096},
    {3, 320, 4096},
    {3, 256, 4096},
    {3, 192, 4096},
    {3, 160, 2048},
    {3, 144, 2048},
    {2, 128, 2048},
    {2, 128, 2048},
    {2, 112, 1024},
    {2, 112, 1024},
    {1, 112, 1024},
    {1, 112, 1024},
    {1, 96, 1024},
    {1, 96, 1024},
}};

const std::array<std::array<uint8_t, kDistanceSymbols>, kDistanceModelCount> kDistanceInit = {{
    {165, 51, 7, 4, 6, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {215, 85, 33, 18, 14, 17, 12, 11, 9, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {169, 76, 60, 44, 72, 99, 102, 83, 60, 29, 12, 7, 5, 2, 7, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {162, 82, 58, 45, 70, 79, 111, 91, 80, 45, 22, 11, 7, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {145, 71, 49, 48, 60, 82, 97, 125, 108, 73, 37, 21, 13, 8, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {121, 44, 31, 22, 39, 49, 71, 85, 84, 81, 55, 30, 17, 7, 5, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {91, 39, 27, 21, 24, 45, 51, 56, 91, 72, 62, 43, 22, 14, 7, 3, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    {9, 5, 3, 2, 7, 7, 12, 18, 19, 35, 30, 24, 14, 3, 2, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {16, 5, 5, 2, 6, 12, 19, 19, 35, 25, 37, 31, 25, 10, 7, 3, 2, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {13, 5, 4, 3, 7, 8, 9, 16, 15, 19, 19, 25, 18, 17, 14, 10, 3, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {20, 5, 3, 2, 7, 4, 11, 12, 21, 19, 19, 26, 27, 27, 17, 9, 7, 5, 4, 4, 2, 0, 0, 0, 0, 0, 0, 0},
    {13, 5, 5, 3, 3, 5, 6, 7, 12, 16, 16, 15, 22, 24, 17, 9, 8, 6, 6, 5, 2, 1, 1, 0, 0, 0, 0, 0},
    {16, 5, 3, 3, 3, 4, 11, 11, 12, 15, 14, 13, 19, 18, 15, 18, 16, 11, 7, 7, 7, 1, 1, 1, 0, 0, 0, 0},
    {13, 5, 3, 3, 7, 10, 9, 9, 12, 16, 13, 13, 12, 13, 13, 15, 13, 15, 16, 17, 6, 4, 1, 6, 0, 0, 0, 0},
    {9, 3, 2, 2, 1, 5, 6, 5, 7, 10, 11, 7, 9, 7, 8, 6, 6, 9, 13, 9, 15, 8, 5, 7, 1, 0, 0, 0},
    {14, 5, 3, 3, 2, 5, 5, 6, 13, 6, 5, 10, 7, 9, 12, 14, 7, 7, 11, 13, 10, 13, 13, 12, 7, 3, 1, 0},
    {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

const std::array<uint8_t, kMantissaModelCount> kMantissaSize = {2, 2, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

const std::array<std::array<uint8_t, 8>, kMantissaModelCount> kMantissaInit = {{
    {254, 174, 0, 0, 0, 0, 0, 0},
    {250, 201, 0, 0, 0, 0, 0, 0},
    {244, 207, 181, 154, 0, 0, 0, 0},
    {230, 201, 181, 163, 151, 136, 129, 110},
    {241, 197, 180, 159, 147, 131, 120, 109},
    {228, 189, 166, 148, 129, 119, 109, 101},
    {252, 213, 180, 159, 141, 129, 115, 101},
    {235, 202, 176, 151, 135, 121, 106, 101},
    {225, 198, 168, 153, 127, 113, 108, 93},
    {249, 215, 183, 158, 145, 121, 107, 102},
    {227, 188, 160, 140, 125, 109, 98, 82},
    {253, 217, 182, 156, 137, 124, 105, 93},
    {237, 193, 169, 144, 121, 112, 103, 87},
    {235, 180, 145, 136, 112, 92, 83, 72},
    {210, 164, 153, 150, 128, 112, 110, 93},
    {200, 139, 133, 106, 85, 76, 106, 77},
    {205, 139, 141, 114, 80, 67, 94, 62},
    {164, 91, 71, 55, 46, 103, 63, 35},
    {60, 43, 29, 25, 66, 32, 16, 27},
    {34, 15, 13, 17, 29, 5, 9, 4},
    {16, 14, 10, 5, 4, 5, 3, 3},
    {3, 3, 9, 7, 1, 3, 2, 1},
    {1, 0, 1, 1, 1, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
}};

namespace {

// p' = (dWeight x d + pWeight x p) / divisor, by the class minus the model
// (-31 to 31) when the error is at most 4.
struct Blend {
    uint8_t dWeight;
    uint8_t pWeight;
    uint8_t divisor;
};
constexpr int32_t kBlendOffset = 31;
constexpr std::array<Blend, 63> kBlend = [] {
    std::array<Blend, 63> table{};
    for (int32_t diff = -kBlendOffset; diff <= kBlendOffset; ++diff) {
        Blend b{6, 26, 32};  // close
        if (diff > 4)
            b = {1, static_cast<uint8_t>(diff - 1), static_cast<uint8_t>(diff)};
        else if (diff < -3)
            b = {1, 1, 2};
        else if (diff == -3)
            b = {11, 21, 32};
        else if (diff < 0 || diff > 2)
            b = {1, 3, 4};
        table[static_cast<size_t>(diff + kBlendOffset)] = b;
    }
    return table;
}();

// floor(x / d) = (x * multiplier) >> shift for every x < 2^31 and d = 1 .. 32:
// with l = ceil(log2 d) and multiplier = ceil(2^(31 + l) / d), the product
// multiplier x d lies in [2^(31 + l), 2^(31 + l) + 2^l], which makes the
// quotient exact (Granlund and Montgomery, division by invariant integers),
// and multiplier <= 2^32 keeps x * multiplier below 2^63.
struct Reciprocal {
    uint64_t multiplier;
    uint32_t shift;
};
constexpr std::array<Reciprocal, 33> kReciprocal = [] {
    std::array<Reciprocal, 33> table{};
    for (uint32_t d = 1; d <= 32; ++d) {
        uint32_t l = 0;
        while ((uint32_t{1} << l) < d) ++l;
        const uint64_t scale = uint64_t{1} << (31 + l);
        table[d] = {(scale + d - 1) / d, 31 + l};
    }
    return table;
}();

inline uint32_t reciprocalDivide(uint32_t x, uint32_t d) {
    const Reciprocal& r = kReciprocal[d];
    return static_cast<uint32_t>((uint64_t{x} * r.multiplier) >> r.shift);
}

// Decoded distances stay below 2^26, predictions are weighted means of them
// (so below 2^26 too), errors below 32, classes and models below 32: every
// sum below is under 2^31. The selection is branch-free, as the cases follow
// the data.
constexpr bool inBlendRange(Prediction old, uint32_t d, uint32_t s, uint32_t m) {
    return old.distance >= 0 && old.distance < (1 << 26) && old.error >= 0 && old.error < 32 && d < (1u << 26) &&
           s < 32 && m < 32;
}

inline Prediction blendPrediction(Prediction old, uint32_t d, uint32_t s, uint32_t m) {
    const auto p = static_cast<uint32_t>(old.distance);
    const auto e = static_cast<uint32_t>(old.error);
    const int32_t diff = static_cast<int32_t>(s) - static_cast<int32_t>(m);
    const Blend& b = kBlend[static_cast<size_t>(diff + kBlendOffset)];
    const bool weighted = e > 4;
    const uint32_t w = e >> 1;
    const uint32_t dWeight = weighted ? w : b.dWeight;
    const uint32_t pWeight = weighted ? 1 : b.pWeight;
    const uint32_t divisor = weighted ? w + 1 : b.divisor;
    const uint32_t next = reciprocalDivide(dWeight * d + pWeight * p, divisor);
    const int32_t miss = 1 - diff;
    const uint32_t err = (e + static_cast<uint32_t>(miss < 0 ? -miss : miss)) >> 1;
    return {static_cast<int32_t>(next), static_cast<int32_t>(err)};
}

}  // namespace

uint32_t divideSmall(uint32_t x, uint32_t d) { return reciprocalDivide(x, d); }

Prediction adaptPrediction(Prediction old, uint32_t d, uint32_t s, uint32_t m) {
    if (inBlendRange(old, d, s, m)) [[likely]]
        return blendPrediction(old, d, s, m);
    // Any other input, exactly as defined: 64-bit intermediates give the
    // 32-bit results without overflow.
    const int64_t dist = d;
    const int64_t cls = s;
    const int64_t model = m;
    int64_t p = old.distance;
    const int64_t e = old.error;
    if (e > 4) {
        const int64_t w = e >> 1;
        p = (dist * w + p) / (w + 1);
    } else if (cls > model + 4) {
        p = (dist + (cls - model - 1) * p) / (cls - model);
    } else if (model > cls + 3) {
        p = (dist + p) >> 1;
    } else if (model > cls + 2) {
        p = (11 * dist + 21 * p) >> 5;
    } else if (model > cls) {
        p = (dist + 3 * p) >> 2;
    } else if (cls > model + 2) {
        p = (dist + 3 * p) >> 2;
    } else {
        p = (6 * dist + 26 * p) >> 5;
    }
    const int64_t miss = model - cls + 1;
    const int64_t err = (e + (miss < 0 ? -miss : miss)) >> 1;
    return {static_cast<int32_t>(p), static_cast<int32_t>(err)};
}

Refit refitFor(uint32_t x) {
    if (x == 0) return {1, 1};
    if (x <= 2) return {x, x};
    return {log2Floor(x - 3) + 3, (uint32_t{1} << log2Floor(x - 1)) + 1};
}

namespace {

void require(int status) {
    if (status != 0) throw ConstructionError();
}

}  // namespace

Models::Models() {
    require(gapModel.resize(kGapSymbols));
    gapModel.configure(10, 64, 1024);
    for (uint32_t i = 0; i < kDistanceModelCount; ++i) {
        require(distanceModels[i].resize(kDistanceSymbols));
        const ModelConfig& c = kDistanceConfig[i];
        distanceModels[i].configure(c.increment, c.freqLimit, c.totalLimit);
    }
    for (uint32_t k = 0; k < kMantissaModelCount; ++k) {
        require(mantissaModels[k].resize(kMantissaSize[k]));
        mantissaModels[k].configure(1, 1024, 16384);
    }
}

void Models::beginBlock(uint32_t n, RangeDecoder* coder) {
    gapModel.attachCoder(coder);
    for (FrequencyModel& m : distanceModels) m.attachCoder(coder);
    for (FrequencyModel& m : mantissaModels) m.attachCoder(coder);

    const int32_t predicted = static_cast<int32_t>(std::min<uint32_t>(n >> 5, 4096));
    predictedDistance_.fill(predicted);
    predictionError_.fill(16);
    modelOf_.fill(static_cast<uint8_t>(modelForPrediction(predicted)));

    // n is at most kMaxBlockLength here, so every size below fits the
    // capacities set at construction and nothing is allocated.
    const uint32_t r = log2Floor(n) + 3;
    distanceClasses = r;
    gapModel.resize(r);
    gapModel.reset();
    for (uint32_t i = 0; i < kDistanceModelCount; ++i) {
        FrequencyModel& m = distanceModels[i];
        m.resize(r + 1);
        m.setFrequency(r, 1);
        m.setFrequency(r - 1, 1);
        for (uint32_t j = r - 1; j-- > 0;) m.setFrequency(j, kDistanceInit[i][j] + 1u);
    }
    for (uint32_t k = 0; k < kMantissaModelCount; ++k) {
        for (uint32_t j = 0; j < kMantissaSize[k]; ++j) mantissaModels[k].setFrequency(j, kMantissaInit[k][j] + 1u);
    }
}

uint32_t Models::refit(uint32_t x) {
    const Refit f = refitFor(x);
    if (f.classes == distanceClasses) return f.threshold;
    const uint32_t r = f.classes;
    distanceClasses = r;
    for (uint32_t i = kDistanceModelCount; i-- > 0;) {
        FrequencyModel& m = distanceModels[i];
        m.resize(r + 1);
        if (r <= 16) m.rescale();
        if (f.threshold <= 2) m.raiseFrequency(r, 512u << (2 - f.threshold));
    }
    return f.threshold;
}

uint32_t insertAfterHeadBaseline(PendingList& list, uint32_t count, uint32_t d) {
    if (count < 2) return kNoPosition;  // only the sentinel follows the head
    // The candidate starts d + 1 beyond the new head and moves up by one for
    // every known position it reaches: entry 2 + i (i = 0 ... count - 2, the
    // last being the sentinel) is reached when pending[2 + i] <= t + i + 1,
    // that is pending[2 + i] - i <= t + 1. pending rises strictly, so the
    // entries reached form a prefix, and the pads beyond the sentinel are
    // never reached.
    uint32_t* const pending = list.data();
    const uint32_t t = pending[1] + d;
    uint32_t* const entries = pending + 2;
    pending[0] = pending[1];
#if defined(__SSE2__)
    // Eight entries a step: the reached ones move down by one as they are
    // scanned. The step that finds the end writes all eight moved down, then
    // puts the new position in place and the entries behind it back.
    const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(t + 1));
    const __m128i low = _mm_set_epi32(3, 2, 1, 0);
    const __m128i high = _mm_set_epi32(7, 6, 5, 4);
    for (uint32_t i = 0;; i += 8) {
        const __m128i index = _mm_set1_epi32(static_cast<int32_t>(i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + i + 4));
        const __m128i outA = _mm_cmpgt_epi32(_mm_sub_epi32(a, _mm_add_epi32(low, index)), limit);
        const __m128i outB = _mm_cmpgt_epi32(_mm_sub_epi32(b, _mm_add_epi32(high, index)), limit);
        const auto beyond = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi32(outA, outB)));
        if (beyond == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i - 1), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i + 3), b);
            continue;
        }
        const uint32_t reached = i + static_cast<uint32_t>(std::countr_zero(beyond)) / 2;
        if (reached >= count - 1) return kNoPosition;  // would pass the end of the block
        const uint32_t k = reached + 1;
        const __m128i keepA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pending + k + 1));
        const __m128i keepB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pending + k + 5));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i - 1), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i + 3), b);
        const uint32_t q = t + k;
        pending[k] = q;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pending + k + 1), keepA);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pending + k + 5), keepB);
        return q;
    }
#else
    uint32_t reached = 0;
    while (entries[reached] - reached <= t + 1) ++reached;
    if (reached >= count - 1) return kNoPosition;
    const uint32_t k = reached + 1;
    std::memmove(pending + 1, pending + 2, reached * sizeof(uint32_t));
    const uint32_t q = t + k;
    pending[k] = q;
    return q;
#endif
}

#if UNQBZ_WIDE_VECTORS
// The same insertion sixteen entries a step, for processors with 256-bit
// vectors.
__attribute__((target("avx2"))) uint32_t insertAfterHeadWide(PendingList& list, uint32_t count, uint32_t d) {
    if (count < 2) return kNoPosition;
    uint32_t* const pending = list.data();
    const uint32_t t = pending[1] + d;
    uint32_t* const entries = pending + 2;
    pending[0] = pending[1];
    const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(t + 1));
    const __m256i low = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i high = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    // Whole steps of sixteen before the sentinel are moved down with one test,
    // on their last entry (the reached ones form a prefix there; beyond the
    // sentinel, copies of it left by dropHead may follow); the step that holds
    // the end is searched lane by lane.
    uint32_t i = 0;
    while (i + 16 < count && entries[i + 15] - (i + 15) <= t + 1) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + i - 1), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + i + 7), b);
        i += 16;
    }
    const __m256i index = _mm256_set1_epi32(static_cast<int32_t>(i));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i + 8));
    const __m256i outA = _mm256_cmpgt_epi32(_mm256_sub_epi32(a, _mm256_add_epi32(low, index)), limit);
    const __m256i outB = _mm256_cmpgt_epi32(_mm256_sub_epi32(b, _mm256_add_epi32(high, index)), limit);
    const auto beyond = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(outA))) |
                        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(outB))) << 8;
    const uint32_t reached = i + static_cast<uint32_t>(std::countr_zero(beyond));
    if (reached >= count - 1) return kNoPosition;
    const uint32_t k = reached + 1;
    const __m256i keepA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pending + k + 1));
    const __m256i keepB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pending + k + 9));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + i - 1), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + i + 7), b);
    const uint32_t q = t + k;
    pending[k] = q;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pending + k + 1), keepA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pending + k + 9), keepB);
    return q;
}

#else
uint32_t insertAfterHeadWide(PendingList& list, uint32_t count, uint32_t d) {
    return insertAfterHeadBaseline(list, count, d);
}
#endif

LoopForm chosenLoopForm() { return platform::haveWideVectors() ? LoopForm::wide : LoopForm::baseline; }

uint32_t insertAfterHead(PendingList& list, uint32_t count, uint32_t d) {
    return chosenLoopForm() == LoopForm::wide ? insertAfterHeadWide(list, count, d)
                                              : insertAfterHeadBaseline(list, count, d);
}

}  // namespace post_bwt

using namespace post_bwt;

namespace {

// Most runs are a few bytes long: fills them with overlapping stores instead
// of a call. length >= 1.
inline void fillRun(uint8_t* at, uint8_t value, uint32_t length) {
    if (length > 16) {
        std::memset(at, value, length);
        return;
    }
    const uint64_t pattern = value * uint64_t{0x0101010101010101};
    if (length >= 8) {
        std::memcpy(at, &pattern, 8);
        std::memcpy(at + length - 8, &pattern, 8);
    } else if (length >= 4) {
        std::memcpy(at, &pattern, 4);
        std::memcpy(at + length - 4, &pattern, 4);
    } else {
        at[0] = value;
        at[length / 2] = value;
        at[length - 1] = value;
    }
}

bool coderFailed(const RangeDecoder& coder, bool full) {
    if (coder.error()) return true;
    Stream* s = coder.stream();
    if (s == nullptr) return true;
    // The memory stream's error state is its own flags; the full (virtual)
    // query is made once, at the end.
    return full ? s->error() != 0 : s->ownFlags() != 0;
}

// The runs after the inventory: count values in play, their first positions
// in pending. One body for both forms of the loop; the wide one is built for
// 256-bit vectors by its caller.
template <bool kWide>
[[gnu::always_inline]] inline uint32_t decodeRuns(Models& models, uint8_t* out, uint32_t n, uint32_t count,
                                                  PendingList& pending, RangeDecoder& coder,
                                                  DirectionalBitReader& rawBits) {
    constexpr auto kSearch = kWide ? FrequencyModel::Search::products : FrequencyModel::Search::quotient;
    uint32_t cur = 0;
    uint32_t threshold = kEscapeDistance;
    for (;;) {
        // A failed coder makes the block unusable: stop instead of walking
        // the rest of it on made-up symbols.
        if (coderFailed(coder, false)) break;
        if (pending[1] < n && n - pending[1] <= threshold) threshold = models.refit(n - pending[1] - 1);

        // The head value runs up to the next known position.
        const uint8_t v = out[pending[0]];
        const uint32_t runEnd = pending[1];
        if (runEnd <= cur || runEnd > n) return 0;
        fillRun(out + cur, v, runEnd - cur);
        cur = runEnd;

        if (cur != n) {
            const uint32_t classes = models.distanceClasses;
            const uint32_t m = models.modelFor(v);
            const uint32_t s = models.distanceModels[m].decodeSymbol<kSearch>();
            uint32_t d = kEscapeDistance;
            if (s < classes) {
                d = s;
                if (s >= 2) {
                    const uint32_t e = s - 2;
                    if (e >= kMantissaModelCount) return 0;
                    const uint32_t t = models.mantissaModels[e].decodeSymbol<kSearch>();
                    if (e <= 3) {
                        d = classBase(s) + t;
                    } else {
                        const uint32_t b = rawBits.readBits(e - 3);
                        d = 2 + (uint32_t{1} << e) + (t << (e - 3)) + b;
                    }
                }
                // In range: d < n, s below the classes, m below 20, and
                // every prediction a mean of earlier distances.
                const Prediction old = models.prediction(v);
                assert(inBlendRange(old, d, s, m));
                models.predict(v, blendPrediction(old, d, s, m));
            }
            if (d < n) {
                // Next occurrence of v: d free positions beyond the new head,
                // skipping the positions already known.
                const uint32_t q =
                    kWide ? insertAfterHeadWide(pending, count, d) : insertAfterHeadBaseline(pending, count, d);
                if (q == kNoPosition) return 0;  // would pass the end of the block
                out[q] = v;
                continue;
            }
        }

        // The head value does not occur again: drop it.
        if (count <= 1) break;
        count = dropHead(pending, count, n);
    }
    if (coderFailed(coder, true) || cur != n) return 0;
    return n;
}

uint32_t decodeRunsBaseline(Models& models, uint8_t* out, uint32_t n, uint32_t count, PendingList& pending,
                            RangeDecoder& coder, DirectionalBitReader& rawBits) {
    return decodeRuns<false>(models, out, n, count, pending, coder, rawBits);
}

#if UNQBZ_WIDE_VECTORS
// Flattened: the search and the insertion are built for 256-bit vectors and
// can be inlined only here, where every call is.
__attribute__((target("avx2"), flatten)) uint32_t decodeRunsWide(Models& models, uint8_t* out, uint32_t n,
                                                                 uint32_t count, PendingList& pending,
                                                                 RangeDecoder& coder, DirectionalBitReader& rawBits) {
    return decodeRuns<true>(models, out, n, count, pending, coder, rawBits);
}
#endif

}  // namespace

uint32_t PostBwtDecoder::decodeSymbols(uint8_t* out, uint32_t n, RangeDecoder& coder,
                                       DirectionalBitReader& rawBits) {
    return decodeSymbols(out, n, coder, rawBits, chosenLoopForm());
}

uint32_t PostBwtDecoder::decodeSymbols(uint8_t* out, uint32_t n, RangeDecoder& coder, DirectionalBitReader& rawBits,
                                       LoopForm form) {
    if (out == nullptr || n == 0 || n > kMaxBlockLength || coder.stream() == nullptr) return 0;
    models_.beginBlock(n, &coder);

    // Inventory: how many values occur, which, and where each first occurs.
    uint32_t count;
    if (n == 1) {
        count = 1;
    } else if (n <= 255) {
        count = decodeUniform(coder, n) + 1;
    } else {
        count = rawBits.readBit() == 0 ? 256 : decodeUniform(coder, 255) + 1;
    }
    if (count > n || count > 256) return 0;

    std::array<uint8_t, 256> perm;
    std::iota(perm.begin(), perm.end(), uint8_t{0});
    // Next known position of every value in play, sorted, then the end sentinel.
    PendingList pending = emptyPendingList();
    uint32_t p = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t value;
        if (i <= 254) {
            const uint32_t idx = decodeUniform(coder, 256 - i);
            if (idx >= 256 - i) return 0;
            value = perm[i + idx];
            perm[i + idx] = perm[i];
        } else {
            value = perm[255];
        }
        uint32_t position = 0;
        if (i != 0) {
            const uint32_t rem = n - p;
            if (rem == 0) return 0;  // no room left for another value
            models_.fitGap(rem);
            const uint32_t s = models_.gapModel.decodeSymbol();
            uint32_t gap = s;
            if (s >= 2) {
                const uint32_t e = s - 2;
                gap = classBase(s) + rawBits.readBits(e > 0 ? e : 1);
            }
            if (gap >= rem) return 0;  // first occurrence beyond the block
            position = p + gap;
        }
        out[position] = value;
        pending[i] = position;
        p = position + 1;
    }
    pending[count] = n;

    // Chosen once a block rather than once a run.
#if UNQBZ_WIDE_VECTORS
    if (form == LoopForm::wide) return decodeRunsWide(models_, out, n, count, pending, coder, rawBits);
#else
    (void)form;
#endif
    return decodeRunsBaseline(models_, out, n, count, pending, coder, rawBits);
}

}  // namespace unqbz
