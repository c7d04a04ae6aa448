// Adaptive frequency table over a small alphabet.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "entropy/range_decoder.h"
#include "platform/wide_vectors.h"

// The search by products needs 256-bit vectors.
#if UNQBZ_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace unqbz {

class FrequencyModel {
public:
    // Tag for a model that codes through a coder with the range coder's limits
    // (16384) but has no RangeDecoder: the encoder twins build their models so.
    struct CoderLimits {};

    // Throws ConstructionError on a failed resize when initialCount is not 0.
    explicit FrequencyModel(RangeDecoder* coder = nullptr, uint32_t initialCount = 0);
    explicit FrequencyModel(CoderLimits, uint32_t initialCount = 0);

    void configure(uint32_t increment, uint32_t freqLimit, uint32_t totalLimit);
    void attachCoder(RangeDecoder* coder);
    int resize(uint32_t count);  // 0 success, 1 allocation failure, 2 too many symbols
    void reset();
    void rescale();
    // How decodeSymbol finds the symbol under the coded value: from the
    // quotient of the coder's registers, or from their products with the
    // cumulative frequencies, which needs no division. Both give the same
    // symbol, registers and error flag; products only where
    // platform::haveWideVectors().
    enum class Search { quotient, products };

    // Rescales first when the total is over its limit, decodes one symbol
    // through the coder and adapts. With no symbols the coder's error flag is
    // set and 0 is returned.
    template <Search kSearch = Search::quotient>
    uint32_t decodeSymbol() {
        prepare();
        if (!cumValid_ && !rebuildCumulative()) [[unlikely]]
            return decodeSymbolWalking();
        // Locals: the coder's registers could alias the members otherwise.
        RangeDecoder& coder = *coder_;
        uint16_t* const sums = suffix_.data();
        const uint32_t total = total_;
        const uint32_t increment = increment_;
        uint32_t symbol;
        if constexpr (kSearch == Search::products) {
            symbol = symbolByProducts(coder, sums, total, count_);
        } else {
            symbol = symbolByQuotient(coder, sums, total);
        }
        const uint32_t above = sums[symbol];
        coder.decodeInterval(total - above, above - sums[symbol + 1]);
        raiseSuffixes(sums, symbol, increment);
        total_ = total + increment;
        const uint32_t f = freq_[symbol] + increment;
        freq_[symbol] = f;
        if (f > freqLimit_) rescale();
        return symbol;
    }
    void setFrequency(uint32_t symbol, uint32_t value);
    void lowerFrequency(uint32_t symbol, uint32_t amount);
    void raiseFrequency(uint32_t symbol, uint32_t amount);

    RangeDecoder* coder() const { return coder_; }
    uint32_t count() const { return count_; }
    uint32_t total() const { return total_; }
    uint32_t frequency(uint32_t symbol) const { return freq_[symbol]; }
    uint32_t increment() const { return increment_; }
    uint32_t freqLimit() const { return freqLimit_; }
    uint32_t totalLimit() const { return totalLimit_; }
    // The largest total of the coder the limits were taken from (0xFFFFFFFF
    // for a model without one).
    uint32_t coderMaximum() const { return maxTotal_; }

    // The two halves of a coding step shared with the encoder twin:
    // prepare() rescales when the total is over its limit; commit() adapts.
    void prepare() {
        if (total_ > totalLimit_) rescale();
    }
    void commit(uint32_t symbol) {
        total_ += increment_;
        freq_[symbol] += increment_;
        cumValid_ = false;
        if (freq_[symbol] > freqLimit_) rescale();
    }
    // Sum of the frequencies below symbol.
    uint32_t cumulative(uint32_t symbol) const;

private:
    // Fast decoding keeps suffix_[j] = freq[j] + ... + freq[count - 1] in
    // 16-bit lanes while the total fits the coder (at most 16384) and the
    // increment keeps every lane below 2^15; lanes from count up to the
    // padded size hold 0. Suffix sums change below the coded symbol only, so
    // the common small symbols touch one vector. cumValid_ is false whenever
    // suffix_ has to be rebuilt.
    static constexpr uint32_t kLaneBlock = 16;

    uint32_t decodeSymbolWalking();
    // Rebuilds suffix_; false when the table does not qualify (then the walk decodes).
    bool rebuildCumulative();
    // The symbol whose interval holds the value total - 1 - r (r below the total).
    static uint32_t symbolAt(const uint16_t* c, uint32_t r) {
#if defined(__SSE2__)
        const __m128i bound = _mm_set1_epi16(static_cast<int16_t>(r + 1));
        for (uint32_t base = 0;; base += kLaneBlock) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + base));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + base + 8));
            // Lanes at most r form a suffix (the sums fall); lane count is one.
            const auto below = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(bound, a), _mm_cmpgt_epi16(bound, b))));
            if (below != 0) return base + static_cast<uint32_t>(std::countr_zero(below)) - 1;
        }
#else
        uint32_t j = 1;
        while (c[j] > r) ++j;
        return j - 1;
#endif
    }
    // The symbol under the coded value, found from its quotient.
    static uint32_t symbolByQuotient(RangeDecoder& coder, const uint16_t* c, uint32_t total) {
        return symbolAt(c, total - 1 - coder.getFrequencyInRange(total));
    }
    // The symbol under the coded value without its quotient: symbol j
    // starts at cumulative frequency total - c[j], so the symbol is the last
    // j whose start times the scaled range is at most code - low. The lanes
    // past count (c = 0) start at the total: reaching one is the value
    // beyond the total, which sets the error flag and reads as the last
    // symbol, as the quotient does.
#if UNQBZ_WIDE_VECTORS
    __attribute__((target("avx2"))) static uint32_t symbolByProducts(RangeDecoder& coder, const uint16_t* c,
                                                                     uint32_t total, uint32_t count) {
        // From the registers, not through memory: the scaled range is on the
        // coder's critical path.
        const __m256i scaled =
            _mm256_broadcastd_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(coder.scaleRange(total))));
        const __m256i offset = _mm256_broadcastd_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(coder.offset())));
        const __m256i all = _mm256_set1_epi32(static_cast<int32_t>(total));
        for (uint32_t base = 0;; base += kLaneBlock) {
            const __m128i sumsA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + base));
            const __m128i sumsB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + base + 8));
            const __m256i a = _mm256_mullo_epi32(_mm256_sub_epi32(all, _mm256_cvtepu16_epi32(sumsA)), scaled);
            const __m256i b = _mm256_mullo_epi32(_mm256_sub_epi32(all, _mm256_cvtepu16_epi32(sumsB)), scaled);
            // Unsigned start <= offset: the larger of the two is the offset.
            const __m256i inA = _mm256_cmpeq_epi32(_mm256_max_epu32(a, offset), offset);
            const __m256i inB = _mm256_cmpeq_epi32(_mm256_max_epu32(b, offset), offset);
            const uint32_t in = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inA))) |
                                static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inB))) << 8;
            // The starts rise, so the lanes in form a prefix; lane 0 of the
            // table always is. A full block is searched on while it holds no
            // lane past count.
            if (in != 0xFFFF || base + kLaneBlock > count) {
                const uint32_t symbol = base + static_cast<uint32_t>(std::countr_one(in)) - 1;
                if (symbol < count) [[likely]]
                    return symbol;
                coder.markError();
                return count - 1;
            }
        }
    }
#else
    static uint32_t symbolByProducts(RangeDecoder& coder, const uint16_t* c, uint32_t total, uint32_t) {
        return symbolByQuotient(coder, c, total);
    }
#endif
    // Adds the increment to every suffix sum from 0 to symbol.
    static void raiseSuffixes(uint16_t* c, uint32_t symbol, uint32_t increment) {
#if defined(__SSE2__)
        const __m128i step = _mm_set1_epi16(static_cast<int16_t>(increment));
        const __m128i end = _mm_set1_epi16(static_cast<int16_t>(symbol + 1));
        for (uint32_t base = 0; base <= symbol; base += 8) {
            __m128i* p = reinterpret_cast<__m128i*>(c + base);
            const __m128i lanes = _mm_add_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                                _mm_set1_epi16(static_cast<int16_t>(base)));
            const __m128i raise = _mm_and_si128(_mm_cmpgt_epi16(end, lanes), step);
            _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), raise));
        }
#else
        for (uint32_t j = 0; j <= symbol; ++j) c[j] = static_cast<uint16_t>(c[j] + increment);
#endif
    }

    RangeDecoder* coder_ = nullptr;
    std::vector<uint32_t> freq_;
    std::vector<uint16_t> suffix_;
    bool cumValid_ = false;
    uint32_t increment_ = 1;
    uint32_t freqLimit_ = 0;
    uint32_t totalLimit_ = 0;
    uint32_t total_ = 0;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t maxTotal_ = 0xFFFFFFFF;
    bool limited_ = false;  // built for a coder: resize is bounded by maxTotal_
};

}  // namespace unqbz
