// Residual codes of audio sub-blocks: the plain code (model level 0) and the
// bucket code with adaptive sign flags and zero runs (levels 1 and 2). Both
// mix range-coded symbols with raw bits read forwards from the far end of the
// side-data region.
//
// A residual is a sign s (1 = non-negative) and a magnitude v: v when s = 1,
// -v - 1 (NOT v) when s = 0.
//   plain:  raw sign bit, width class k (model), raw mantissa of max(k, 1) bits
//   bucket: sign flag (raw bit, or a model symbol once the flag is confident;
//           symbol 2 starts a run of zeros), bucket i (model), the bits below
//           the leading one: up to modelBits from sub-model i, the rest raw
// In pairs X comes first (wide code, RX) and then Y (narrow code, RY); mono
// values use the narrow code.
//
// The adaptive state (models, flags) is shared with the encoder twin: built
// with a coder for decoding, without one (coder limits 16384) for encoding.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codec/bit_reader.h"
#include "entropy/frequency_model.h"
#include "entropy/range_decoder.h"

namespace unqbz {

// Residual of sign s and magnitude v.
constexpr int32_t residualOf(uint32_t sign, uint32_t magnitude) {
    return sign != 0 ? static_cast<int32_t>(magnitude) : static_cast<int32_t>(~magnitude);
}

// A sign read as a raw bit until the same sign has come often enough, then
// through an adaptive model of two or three symbols (the third one: a run of
// zeros follows). confidence is 32 bits and wraps, as the format does.
class SignFlag {
public:
    static constexpr uint32_t kNegative = 0;
    static constexpr uint32_t kNonNegative = 1;
    static constexpr uint32_t kRun = 2;
    static constexpr uint32_t kModelThreshold = 96;

    explicit SignFlag(RangeDecoder* coder);

    // symbols: 2 or 3. Frequencies 33, 25 (and 1), confidence and previous 0.
    void prepare(uint32_t symbols);

    bool usesModel() const { return confidence_ > kModelThreshold; }
    // The confidence step after sign a (0 or 1) was read.
    void note(uint32_t a) {
        if (a == previous_) confidence_ += (confidence_ + 23) >> 2;
        else confidence_ -= confidence_ >> 2;
        previous_ = a;
    }

    uint32_t read(DirectionalBitReader& raw) {
        uint32_t a;
        if (usesModel()) {
            a = model_.decodeSymbol();
            if (a == kRun) return a;
        } else {
            a = raw.readBit();
        }
        note(a);
        return a;
    }

    FrequencyModel& model() { return model_; }
    uint32_t confidence() const { return confidence_; }

private:
    FrequencyModel model_;
    uint32_t confidence_ = 0;
    uint32_t previous_ = 0;
};

// Magnitudes by bucket (the width class: bucket 0 holds 0 and 1, bucket i
// holds [2^i, 2^(i+1))). Sub-model i has 2^min(max(i, 1), modelBits) symbols.
class BucketCode {
public:
    static constexpr uint32_t kMaxBuckets = 16;

    // buckets 1..16, modelBits 1..16; throws ConstructionError otherwise.
    BucketCode(RangeDecoder* coder, uint32_t buckets, uint32_t modelBits);

    // Uses count (up to the buckets given at construction) buckets and resets
    // their statistics.
    void prepare(uint32_t count);

    uint32_t decode(DirectionalBitReader& raw) {
        const uint32_t i = bucketModel_.decodeSymbol();
        if (i <= modelBits_) {
            const uint32_t low = subModels_[i].decodeSymbol();
            return i == 0 ? low : (1u << i) | low;
        }
        const uint32_t rawBits = i - modelBits_;
        const uint32_t high = subModels_[i].decodeSymbol();
        return (1u << i) | (high << rawBits) | raw.readBits(rawBits);
    }

    uint32_t modelBits() const { return modelBits_; }
    FrequencyModel& bucketModel() { return bucketModel_; }
    FrequencyModel& subModel(uint32_t i) { return subModels_[i]; }

private:
    uint32_t modelBits_;
    FrequencyModel bucketModel_;
    std::array<FrequencyModel, kMaxBuckets> subModels_;
};

// The adaptive state of the plain code.
struct PlainResidualModels {
    explicit PlainResidualModels(RangeDecoder* coder);
    void setUp(uint32_t bits);

    FrequencyModel narrow;  // width classes of mono and Y residuals (bits - 1 symbols)
    FrequencyModel wide;    // width classes of X residuals (bits symbols)
};

// The adaptive state of the bucket code.
struct BucketResidualModels {
    static constexpr uint32_t kRunBase = 10;
    static constexpr uint32_t kRunContinuation = 63;
    static constexpr uint32_t kRunExtraBits = 6;
    static constexpr uint32_t kRunClasses = 6;

    // modelBits: 2 at model level 1, 4 at level 2.
    BucketResidualModels(RangeDecoder* coder, uint32_t modelBits);
    void setUp(uint32_t bits);

    BucketCode narrow;  // mono and Y: bits - 1 buckets
    BucketCode wide;    // X: bits buckets
    SignFlag sign;
    SignFlag secondSign;  // Y's sign in a pair
    FrequencyModel run;   // width classes of run lengths (0 .. 63)
};

// A residual code as the audio decoder drives it, chunk by chunk.
class AudioResidualCode {
public:
    virtual ~AudioResidualCode() = default;
    // Resets every statistic for samples of bits (8 or 16) bits.
    virtual void setUp(uint32_t bits) = 0;
    // Fills values with residuals. false when the chunk is damaged (a zero
    // run that would pass its end); nothing is written beyond values.
    virtual bool decodeMono(std::span<int32_t> values) = 0;
    // The same for pairs (X, Y); values.size() is even.
    virtual bool decodeStereo(std::span<int32_t> values) = 0;
};

class PlainAudioModel final : public AudioResidualCode {
public:
    PlainAudioModel(RangeDecoder& coder, DirectionalBitReader& raw) : raw_(raw), models_(&coder) {}
    void setUp(uint32_t bits) override { models_.setUp(bits); }
    bool decodeMono(std::span<int32_t> values) override;
    bool decodeStereo(std::span<int32_t> values) override;

private:
    int32_t decodeOne(FrequencyModel& widths) {
        const uint32_t sign = raw_.readBit();
        const uint32_t k = widths.decodeSymbol();
        const uint32_t mantissa = raw_.readBits(k == 0 ? 1 : k);
        return residualOf(sign, k == 0 ? mantissa : (1u << k) | mantissa);
    }

    DirectionalBitReader& raw_;
    PlainResidualModels models_;
};

class BucketAudioModel final : public AudioResidualCode {
public:
    BucketAudioModel(RangeDecoder& coder, DirectionalBitReader& raw, uint32_t modelBits)
        : raw_(raw), models_(&coder, modelBits) {}
    void setUp(uint32_t bits) override { models_.setUp(bits); }
    bool decodeMono(std::span<int32_t> values) override;
    bool decodeStereo(std::span<int32_t> values) override;

    // Run length after the run symbol, before the shift by runShift; 0 when
    // it exceeds limit (the run cannot fit its chunk).
    uint32_t decodeRunLength(uint32_t limit);

private:
    DirectionalBitReader& raw_;
    BucketResidualModels models_;
};

}  // namespace unqbz
