#include "transforms/image_predictor.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

namespace unqbz {

namespace {

// Counters saturate at 255; each table's count sums min(counter, 8) over all
// contexts, so it rises or falls only when a counter crosses below 8.
constexpr uint8_t kCountCap = 8;

inline void removeContext(uint8_t* table, uint32_t context, int32_t& count) {
    const uint8_t c = table[context];
    const uint8_t lowered = c > 0 ? 1 : 0;
    table[context] = static_cast<uint8_t>(c - lowered);
    count -= lowered & (c <= kCountCap ? 1 : 0);
}

inline void addContext(uint8_t* table, uint32_t context, int32_t& count) {
    const uint8_t c = table[context];
    count += c < kCountCap ? 1 : 0;
    table[context] = static_cast<uint8_t>(c + (c < 255 ? 1 : 0));
}

// |v| mod 256, for -511 <= v <= 511.
inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(std::abs(v)) & 0xFF; }

}  // namespace

ImagePredictor::ImagePredictor(std::span<uint8_t> tables) : tables_(tables.data()) {
    if (tables.size() < kWorkBytes) throw -1;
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
    for (auto& ring : errors_) ring.fill(0);
    uint8_t* const c0 = tables_;
    uint8_t* const c1 = tables_ + kTableBytes;
    uint8_t* const c2 = tables_ + 2 * kTableBytes;
    uint16_t* const h0 = contexts_[0].data();
    uint16_t* const h1 = contexts_[1].data();
    uint16_t* const h2 = contexts_[2].data();

    int32_t count0 = 0, count1 = 0, count2 = 0;
    uint32_t mode = 2;  // 0 no prediction, 1 left neighbour, 2 adaptive
    uint32_t chosen = 0;
    uint32_t bias = 1;
    std::array<uint32_t, 4> sum{};
    uint32_t k = 0;
    uint32_t slot = 0;
    // The contexts of the previous slot.
    uint32_t last0 = 0, last1 = 0, last2 = 0;

    for (size_t p = head; p < length; ++p) {
        const int32_t left = out[p - 3];
        const int32_t up = out[p - stride];
        const int32_t diagonal = out[p - stride - 3];
        const int32_t gradient = left + up - diagonal;
        int32_t median = gradient;
        if (diagonal >= left && diagonal >= up) median = std::min(left, up);
        else if (diagonal <= left && diagonal <= up) median = std::max(left, up);
        const std::array<int32_t, 4> prediction = {left, up, gradient, median};

        const int32_t guess = mode == 0 ? 0 : mode == 1 ? left : prediction[chosen];
        const auto x = static_cast<uint8_t>(in[p] + static_cast<uint32_t>(guess));
        out[p] = x;

        std::array<int32_t, 4> error;
        for (uint32_t i = 0; i < 4; ++i) {
            error[i] = x - prediction[i];
            const uint32_t m = magnitude(error[i]);
            sum[i] = sum[i] - errors_[i][k] + m;
            errors_[i][k] = static_cast<uint8_t>(m);
        }
        k = k + 1 == kWindow ? 0 : k + 1;

        // Ties keep the earlier choice, except that 1 wins a tie with 0.
        chosen = sum[1] <= sum[0] ? 1 : 0;
        if (sum[2] < sum[chosen]) chosen = 2;
        if (sum[3] < sum[chosen]) chosen = 3;

        removeContext(c0, h0[slot], count0);
        removeContext(c1, h1[slot], count1);
        removeContext(c2, h2[slot], count2);
        last0 = ((last0 << 8) | x) & 0xFFFF;
        last1 = ((last1 << 8) | (static_cast<uint32_t>(error[0]) & 0xFF)) & 0xFFFF;
        last2 = ((last2 << 8) | (static_cast<uint32_t>(error[chosen]) & 0xFF)) & 0xFFFF;
        h0[slot] = static_cast<uint16_t>(last0);
        h1[slot] = static_cast<uint16_t>(last1);
        h2[slot] = static_cast<uint16_t>(last2);
        addContext(c0, last0, count0);
        addContext(c1, last1, count1);
        addContext(c2, last2, count2);

        // Every 256 bytes: the mode for the bytes that follow.
        if ((slot & 0xFF) == 254) {
            if (count0 < std::min(count1, count2)) {
                mode = 0;
            } else if (int64_t{count2} + bias < int64_t{count1} + 21) {
                bias = std::max(bias >> 2, 1u);
                mode = 2;
            } else {
                bias = std::min({bias + 64, 8 * bias, 372u});
                mode = 1;
            }
        }
        slot = (slot + 1) & (kHistory - 1);
    }
}

}  // namespace unqbz
