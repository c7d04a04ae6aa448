/*
 * Codes a Burrows–Wheeler output as, for each run, the distance to the next run of the same value.
 * The distinct values and their first positions go out first and fill the pending list, which
 * holds the next known position of each live value in ascending order. The main loop takes the
 * head's run, codes where that value occurs next, and reinserts it there, or drops it after an
 * escape. Models and list must change in the decoder's order, since both sides derive later
 * symbols from them.
 */
#include "writer/codec/post_bwt_encoder.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <stdexcept>

#include "codec/post_bwt.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz::writer {

using namespace unqbz::post_bwt;

namespace {

// Raw bits in reading order; the decoder reads them backwards from the
// payload's last byte, most significant bit of each byte first.
class RawBitSink {
public:
    // Only the low width bits of value are kept, highest first; width 0 adds nothing.
    void put(uint32_t value, uint32_t width) {
        for (uint32_t i = width; i-- > 0;) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
    }
    // The packed bytes in address order (the first bits end up last).
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> packed((bits_.size() + 7) / 8, 0);
        // Bits 1, 0, 1 give the single byte A0. Unused bits of a partial byte stay 0 and, after
        // the reversal, lie in the first byte.
        for (size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) packed[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
        std::reverse(packed.begin(), packed.end());
        return packed;
    }

private:
    std::vector<uint8_t> bits_;
};

}  // namespace

std::vector<uint8_t> PostBwtEncoder::encode(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    if (data.size() > kMaxBlockLength) throw std::length_error("post-BWT block too long");
    const auto n = static_cast<uint32_t>(data.size());
    models_.beginBlock(n, nullptr);

    std::vector<uint8_t> payload;
    RangeEncoder coder(payload);
    RawBitSink raw;

    // Values in order of first occurrence.
    std::array<bool, 256> seen{};
    std::vector<uint8_t> values;
    std::vector<uint32_t> first;
    for (uint32_t i = 0; i < n; ++i) {
        if (!seen[data[i]]) {
            seen[data[i]] = true;
            values.push_back(data[i]);
            first.push_back(i);
        }
    }
    uint32_t count = static_cast<uint32_t>(values.size());
    // A single byte has one value, so nothing is written. Up to 255 bytes, count cannot exceed n,
    // which bounds the code; longer blocks spend a raw bit on whether all 256 values occur.
    if (n >= 2 && n <= 255) {
        encodeUniform(coder, n, count - 1);
    } else if (n >= 256) {
        raw.put(count == 256 ? 0 : 1, 1);
        if (count != 256) encodeUniform(coder, 255, count - 1);
    }

    std::array<uint8_t, 256> perm;
    std::iota(perm.begin(), perm.end(), uint8_t{0});
    PendingList pending = emptyPendingList();
    uint32_t p = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i <= 254) {
            // Slots from i on hold the values not yet used. If 5 comes first, it is coded as 5 of
            // 256 and slot 5 receives value 0; a following 0 is then found there and coded as 4 of
            // 255. The 256th value is implied.
            const auto it = std::find(perm.begin() + i, perm.end(), values[i]);
            const auto j = static_cast<uint32_t>(it - perm.begin());
            encodeUniform(coder, 256 - i, j - i);
            perm[j] = perm[i];
        }
        // The first value always starts at 0 and needs no gap.
        if (i != 0) {
            const uint32_t rem = n - p;
            models_.fitGap(rem);
            const uint32_t gap = first[i] - p;
            const uint32_t s = valueClass(gap);
            encodeSymbol(coder, models_.gapModel, s);
            if (s >= 2) {
                const uint32_t e = s - 2;
                // Classes 2 and 3 both write one bit, class 4 writes two.
                raw.put(gap - classBase(s), e > 0 ? e : 1);
            }
        }
        pending[i] = first[i];
        p = first[i] + 1;
    }
    // End marker: once one value is left, its run reaches to n.
    pending[count] = n;

    // nextSame[i]: the next position after i holding the same value, or n.
    std::vector<uint32_t> nextSame(n);
    {
        std::array<uint32_t, 256> last;
        last.fill(n);
        // Scanning backwards, last holds the nearest later position of each value. For 7 7 9 7 the
        // result is 1 3 4 4.
        for (uint32_t i = n; i-- > 0;) {
            nextSame[i] = last[data[i]];
            last[data[i]] = i;
        }
    }

    uint32_t cur = 0;
    uint32_t threshold = kEscapeDistance;
    for (;;) {
        // The check against n comes first because the argument would wrap below zero at the end
        // marker.
        if (pending[1] < n && n - pending[1] <= threshold) threshold = models_.refit(n - pending[1] - 1);
        const uint8_t v = data[pending[0]];
        const uint32_t runEnd = pending[1];
        assert(std::all_of(data.begin() + cur, data.begin() + runEnd, [v](uint8_t b) { return b == v; }));
        cur = runEnd;
        if (cur != n) {
            const uint32_t classes = models_.distanceClasses;
            const uint32_t m = models_.modelFor(v);
            // The run's last byte is v and runEnd belongs to another value, so target lies beyond
            // runEnd.
            const uint32_t target = nextSame[runEnd - 1];
            if (target >= n) {
                encodeSymbol(coder, models_.distanceModels[m], classes);  // escape: v is done
            } else {
                // Free positions strictly between the new head and target.
                uint32_t known = 0;
                for (uint32_t k = 2; k < count && pending[k] < target; ++k) ++known;
                // With runEnd 4, another pending position at 6 and target 9, d is 3: the free
                // positions 5, 7 and 8.
                const uint32_t d = target - runEnd - 1 - known;
                const uint32_t s = valueClass(d);
                // A class equal to classes would read as the escape.
                if (s >= classes) throw std::logic_error("post-BWT distance beyond its classes");
                encodeSymbol(coder, models_.distanceModels[m], s);
                if (s >= 2) {
                    const uint32_t e = s - 2;
                    const uint32_t mantissa = d - classBase(s);
                    if (e <= 3) {
                        encodeSymbol(coder, models_.mantissaModels[e], mantissa);
                    } else {
                        // The top three bits are modelled and the rest go raw: for e = 5, mantissa
                        // 22 splits into 5 and 2.
                        encodeSymbol(coder, models_.mantissaModels[e], mantissa >> (e - 3));
                        raw.put(mantissa & ((uint32_t{1} << (e - 3)) - 1), e - 3);
                    }
                }
                models_.adapt(v, d, s, m);

                // The decoder's insertion, which must land on target.
                if (insertAfterHead(pending, count, d) != target)
                    throw std::logic_error("post-BWT insertion missed its position");
                continue;
            }
        }
        // Reached after an escape or at the end of the block. The last value needs no escape, as
        // its run fills the remainder.
        if (count <= 1) break;
        count = dropHead(pending, count, n);
    }

    // The range coder writes into payload too, so it must finish before the raw bytes are
    // appended.
    coder.flushEncoding();
    const std::vector<uint8_t> tail = raw.bytes();
    payload.insert(payload.end(), tail.begin(), tail.end());
    return payload;
}

std::vector<uint8_t> encodePostBwt(std::span<const uint8_t> bwtOutput) {
    PostBwtEncoder encoder;
    return encoder.encode(bwtOutput);
}

}  // namespace unqbz::writer
