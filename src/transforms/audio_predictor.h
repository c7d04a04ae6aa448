// Sample prediction of audio sub-blocks: sign-sign LMS filters in single and
// double stages, first-order stages, stereo cross prediction and the
// sum/difference step. Shared by the decoder and its encoder twin.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace unqbz {

// Values wrap modulo 2 * range into [-range, range); range is a power of two
// up to 2^16. All prediction arithmetic is 32-bit and wraps.
inline int32_t wrapToRange(uint32_t value, uint32_t range) {
    return static_cast<int32_t>((value + range) & (2 * range - 1)) - static_cast<int32_t>(range);
}

// An adaptive filter of order N (a multiple of 8 from 8 to 96). Its history
// h[0 .. N-1] holds the newest input in h[0] and the first differences of the
// inputs, newest first, in h[1 .. N-1]. The prediction is
//   sum(c[j] h[j], j < 8) + sum over groups g >= 1 of (sum(c[j] h[j], j in group g) >> s(g)),
// s = 1, 2, 3, then 4, with 32-bit wrapping products and sums and arithmetic
// shifts. Coefficients move by the sign of their tap against the error's sign.
//
// The history lives in a window several times longer than N, newest entry
// lowest: a step writes two entries below the current ones and the window
// slides back (N entries copied) only when its bottom is reached.
class PredictionFilter {
public:
    static constexpr uint32_t kMaxOrder = 96;
    static constexpr uint32_t kGroup = 8;

    // The order the filter gets for a requested one: rounded up to a multiple
    // of 8, at least 8, at most 96.
    static constexpr uint32_t orderFor(uint32_t requested) {
        const uint32_t rounded = requested < kGroup ? kGroup : (requested + kGroup - 1) / kGroup * kGroup;
        return rounded > kMaxOrder ? kMaxOrder : rounded;
    }

    explicit PredictionFilter(uint32_t order) : order_(orderFor(order)) { reset(); }

    // Coefficients and history 0.
    void reset();

    // Pushes x into the history and returns the prediction from it.
    int32_t predict(int32_t x) {
        push(x);
        return dot(history());
    }

    // Sign-sign update on the history the last predict left: every
    // coefficient moves by the sign of its tap, towards the error's sign.
    // Each coefficient changes by at most 1 per step and filters are reset
    // per sub-block (at most 2^25 steps), so coefficients stay far inside 32 bits.
    void adapt(int32_t e) {
        if (e == 0) return;
        const int32_t* h = history();
        const int32_t direction = e > 0 ? 1 : -1;
        const uint32_t n = order_;
        int32_t* c = coeff_.data();
        for (uint32_t j = 0; j < n; ++j) c[j] += direction * ((h[j] > 0) - (h[j] < 0));
    }

    // predict (x) then adapt (e), in one pass over the taps: the prediction
    // uses the coefficients before the update, as the two calls would.
    int32_t predictAndAdapt(int32_t x, int32_t e);

    uint32_t order() const { return order_; }
    int32_t coefficient(uint32_t j) const { return coeff_[j]; }
    int32_t tap(uint32_t j) const { return history()[j]; }

private:
    static constexpr uint32_t kWindow = kMaxOrder + 512;

    const int32_t* history() const { return window_.data() + pos_; }

    void push(int32_t x) {
        if (pos_ == 0) [[unlikely]]
            slide();
        --pos_;
        int32_t* h = window_.data() + pos_;
        // The old newest input (now h[1]) becomes the newest difference.
        h[1] = static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(h[1]));
        h[0] = x;
    }
    void slide();
    int32_t dot(const int32_t* h) const;

    uint32_t order_;
    uint32_t pos_ = 0;  // window index of h[0]
    alignas(64) std::array<int32_t, kMaxOrder> coeff_{};
    alignas(64) std::array<int32_t, kWindow> window_{};
};

// One filter over the stage's own last output: y = wrap(e + (P >> shift)).
class SingleStage {
public:
    SingleStage(uint32_t order, uint32_t shift) : filter_(order), shift_(shift) {}

    void reset(uint32_t range) {
        filter_.reset();
        last_ = 0;
        range_ = range;
    }

    // The stage output for residual e (decoder direction).
    int32_t decode(int32_t e) {
        const int32_t p = filter_.predictAndAdapt(last_, e);
        last_ = wrapToRange(static_cast<uint32_t>(e) + static_cast<uint32_t>(p >> shift_), range_);
        return last_;
    }
    // The residual that makes the stage output y (encoder direction; y in range).
    int32_t encode(int32_t y) {
        const int32_t p = filter_.predict(last_);
        const int32_t e = wrapToRange(static_cast<uint32_t>(y) - static_cast<uint32_t>(p >> shift_), range_);
        last_ = y;
        filter_.adapt(e);
        return e;
    }

private:
    PredictionFilter filter_;
    uint32_t shift_;
    int32_t last_ = 0;
    uint32_t range_ = 1;
};

// A main filter A over the stage's last output and a cross filter B over
// another channel: y = wrap(e + ((PA + (PB >> crossShift)) >> outerShift)).
class DoubleStage {
public:
    DoubleStage(uint32_t mainOrder, uint32_t crossOrder, uint32_t outerShift, uint32_t crossShift)
        : main_(mainOrder), cross_(crossOrder), outerShift_(outerShift), crossShift_(crossShift) {}

    void reset(uint32_t range) {
        main_.reset();
        cross_.reset();
        last_ = 0;
        range_ = range;
    }

    int32_t decode(int32_t e, int32_t cross) {
        const int32_t pa = main_.predictAndAdapt(last_, e);
        const int32_t pb = cross_.predictAndAdapt(cross, e);
        last_ = wrapToRange(static_cast<uint32_t>(e) + static_cast<uint32_t>(combine(pa, pb)), range_);
        return last_;
    }
    int32_t encode(int32_t y, int32_t cross) {
        const int32_t pa = main_.predict(last_);
        const int32_t pb = cross_.predict(cross);
        const int32_t e = wrapToRange(static_cast<uint32_t>(y) - static_cast<uint32_t>(combine(pa, pb)), range_);
        last_ = y;
        main_.adapt(e);
        cross_.adapt(e);
        return e;
    }

private:
    int32_t combine(int32_t pa, int32_t pb) const {
        return static_cast<int32_t>(static_cast<uint32_t>(pa) + static_cast<uint32_t>(pb >> crossShift_)) >> outerShift_;
    }

    PredictionFilter main_;
    PredictionFilter cross_;
    uint32_t outerShift_;
    uint32_t crossShift_;
    int32_t last_ = 0;
    uint32_t range_ = 1;
};

// Filter orders of one model level: the main filters (and the mono filter)
// and the cross filters, a - a/3 rounded up to a multiple of 8.
struct AudioOrders {
    uint32_t main;
    uint32_t cross;
};
constexpr AudioOrders audioOrdersFor(uint32_t modelLevel) {
    const uint32_t a = modelLevel == 0 ? 8 : modelLevel == 1 ? 48 : 96;
    return {a, PredictionFilter::orderFor(a - a / 3)};
}

// The prediction state of one audio sub-block. Mono values and the second
// channel (Y) have range RY = 2^(bits-1), the first channel (X) RX = 2^bits.
// Each channel runs a stage and then a first-order stage
//   z = wrap(y + ((m z_previous) >> s)),  m = 2^s - 1.
// In a pair, X's cross filter sees the previous pair's z of Y (across chunks
// too) and Y's cross filter the z of X just computed.
class AudioPredictor {
public:
    explicit AudioPredictor(AudioOrders orders);

    // Resets every filter and stage for samples of bits (8 or 16) bits.
    void setUp(uint32_t bits);

    // Residuals in, values out, in place.
    void reconstructMono(std::span<int32_t> values);
    // Residual pairs (eX, eY) in, value pairs (X, Y) out, in place; size even.
    void reconstructStereo(std::span<int32_t> values);

    // Encoder direction: the residual of one mono value, and of one pair.
    int32_t monoResidual(int32_t value);
    void stereoResiduals(int32_t x, int32_t y, int32_t& eX, int32_t& eY);

    uint32_t rangeX() const { return rangeX_; }
    uint32_t rangeY() const { return rangeY_; }

private:
    int32_t firstOrderY(int32_t y) {
        zY_ = wrapToRange(static_cast<uint32_t>(y) + static_cast<uint32_t>((multiplierY_ * zY_) >> shiftY_), rangeY_);
        return zY_;
    }
    int32_t firstOrderX(int32_t y) {
        zX_ = wrapToRange(static_cast<uint32_t>(y) + static_cast<uint32_t>((multiplierX_ * zX_) >> shiftX_), rangeX_);
        return zX_;
    }

    DoubleStage stageY_;
    DoubleStage stageX_;
    SingleStage mono_;
    uint32_t rangeY_ = 128;
    uint32_t rangeX_ = 256;
    uint32_t shiftY_ = 2;
    uint32_t shiftX_ = 3;
    int32_t multiplierY_ = 3;
    int32_t multiplierX_ = 7;
    int32_t zY_ = 0;
    int32_t zX_ = 0;
};

// The decoded pair (X, Y) becomes the channels (X + Y - (X >> 1), Y - (X >> 1)).
inline void undoSumDifference(std::span<int32_t> values) {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        const int32_t second = values[i + 1] - (values[i] >> 1);
        values[i] = values[i] + second;
        values[i + 1] = second;
    }
}

// Inverse for channel values of at most 16 bits: X = first - second,
// Y = second + (X >> 1).
inline void toSumDifference(int32_t first, int32_t second, int32_t& x, int32_t& y) {
    x = first - second;
    y = second + (x >> 1);
}

}  // namespace unqbz
