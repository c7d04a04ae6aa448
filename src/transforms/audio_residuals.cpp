/*
 * Turns range-coded symbols and raw bits into the residuals of one chunk, in one of two codes.
 * PlainAudioModel decodes each value directly from a frequency model, while BucketAudioModel reads
 * a sign symbol first, which either starts a run of zeros or is joined with a bucket-coded value.
 * In pairs the first value uses the wide models and the second the narrow ones. The setUp and
 * prepare methods size and reset the models for the sample width, before any values are decoded.
 */
#include "transforms/audio_residuals.h"

#include <algorithm>

#include "entropy/integer_codes.h"
#include "platform/construction_error.h"

namespace unqbz {

namespace {

// Models built for the range coder's limits; the decoder's code through it.
FrequencyModel modelOn(RangeDecoder* coder, uint32_t symbols) {
    return coder != nullptr ? FrequencyModel(coder, symbols) : FrequencyModel(FrequencyModel::CoderLimits{}, symbols);
}

}  // namespace

SignFlag::SignFlag(RangeDecoder* coder) : model_(modelOn(coder, 3)) { model_.configure(1, 1024, 4096); }

void SignFlag::prepare(uint32_t symbols) {
    model_.resize(symbols);
    model_.reset();
    // The raises come after the reset, so that symbols 0 and 1 begin with a head start.
    model_.raiseFrequency(0, 32);
    model_.raiseFrequency(1, 24);
    confidence_ = 0;
    previous_ = 0;
}

BucketCode::BucketCode(RangeDecoder* coder, uint32_t buckets, uint32_t modelBits)
    : modelBits_(modelBits), bucketModel_(coder != nullptr ? FrequencyModel(coder) : FrequencyModel(FrequencyModel::CoderLimits{})) {
    if (modelBits == 0 || modelBits > 16 || buckets == 0 || buckets > kMaxBuckets) throw ConstructionError();
    if (bucketModel_.resize(buckets) != 0) throw ConstructionError();
    bucketModel_.configure(19, 2048, 8192);
    for (uint32_t i = 0; i < kMaxBuckets; ++i) {
        // Higher buckets get larger alphabets, up to modelBits: with modelBits 4, buckets 0 and 1
        // have 2 symbols, bucket 2 has 4, bucket 3 has 8 and the rest have 16.
        subModels_[i] = modelOn(coder, 1u << std::min(std::max(i, 1u), modelBits));
        subModels_[i].configure(1, 1024, 4096);
    }
}

void BucketCode::prepare(uint32_t count) {
    bucketModel_.resize(count);
    bucketModel_.reset();
    for (uint32_t i = 0; i < count && i < kMaxBuckets; ++i) subModels_[i].reset();
}

PlainResidualModels::PlainResidualModels(RangeDecoder* coder) : narrow(modelOn(coder, 15)), wide(modelOn(coder, 16)) {
    narrow.configure(19, 2048, 8192);
    wide.configure(19, 2048, 8192);
}

void PlainResidualModels::setUp(uint32_t bits) {
    // The sizes follow the predictor's ranges, 2^(bits-1) and 2^bits: 8-bit samples use 7 and 8
    // symbols, 16-bit ones 15 and 16, which are the sizes the models were built with.
    narrow.resize(bits - 1);
    narrow.reset();
    wide.resize(bits);
    wide.reset();
}

BucketResidualModels::BucketResidualModels(RangeDecoder* coder, uint32_t modelBits)
    : narrow(coder, 15, modelBits), wide(coder, 16, modelBits), sign(coder), secondSign(coder), run(modelOn(coder, kRunClasses)) {}

void BucketResidualModels::setUp(uint32_t bits) {
    narrow.prepare(bits - 1);
    wide.prepare(bits);
    secondSign.prepare(2);
    sign.prepare(3);
    run.reset();
}

bool PlainAudioModel::decodeMono(std::span<int32_t> values) {
    for (int32_t& v : values) v = decodeOne(models_.narrow);
    return true;
}

bool PlainAudioModel::decodeStereo(std::span<int32_t> values) {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        values[i] = decodeOne(models_.wide);
        values[i + 1] = decodeOne(models_.narrow);
    }
    return true;
}

// Returns 0 when the run is longer than limit, which both callers turn into a failed decode. A
// first symbol of 5 gives kRunBase + 5; a continuation with raw bits r and then symbol 5 gives
// kRunBase + kRunContinuation + r + (5 << kRunExtraBits).
uint32_t BucketAudioModel::decodeRunLength(uint32_t limit) {
    using M = BucketResidualModels;
    // Every continuation adds at least 63 << shift, so a run that fits a
    // chunk has few of them; stopping once it is too long also keeps the
    // shifts small.
    uint64_t acc = 0;
    uint32_t shift = 0;
    for (;;) {
        const uint32_t x = decodeModelWidthValue(models_.run);
        if (x != M::kRunContinuation) {
            const uint64_t length = acc + M::kRunBase + (uint64_t{x} << shift);
            return length <= limit ? static_cast<uint32_t>(length) : 0;
        }
        acc += uint64_t{raw_.readBits(M::kRunExtraBits) + M::kRunContinuation} << shift;
        shift += M::kRunExtraBits;
        if (acc + M::kRunBase > limit) return 0;
    }
}

bool BucketAudioModel::decodeMono(std::span<int32_t> values) {
    const size_t count = values.size();
    for (size_t i = 0; i < count;) {
        const uint32_t a = models_.sign.read(raw_);
        if (a == SignFlag::kRun) {
            const uint32_t length = decodeRunLength(static_cast<uint32_t>(count - i));
            if (length == 0) return false;
            std::fill_n(values.begin() + static_cast<ptrdiff_t>(i), length, 0);
            i += length;
            continue;
        }
        values[i++] = residualOf(a, models_.narrow.decode(raw_));
    }
    return true;
}

bool BucketAudioModel::decodeStereo(std::span<int32_t> values) {
    const size_t pairs = values.size() / 2;
    for (size_t p = 0; p < pairs;) {
        const uint32_t a = models_.sign.read(raw_);
        if (a == SignFlag::kRun) {
            const uint32_t length = decodeRunLength(static_cast<uint32_t>(pairs - p));
            if (length == 0) return false;
            // Runs count pairs here, as does the limit: length 3 at p = 5 clears values 10 to 15.
            std::fill_n(values.begin() + static_cast<ptrdiff_t>(2 * p), 2 * size_t{length}, 0);
            p += length;
            continue;
        }
        // These reads draw on the same coder and raw_, so they must stay in stream order: first
        // sign, wide value, second sign, narrow value. Only the first sign can announce a run, and
        // secondSign is accordingly prepared with two symbols instead of three.
        const uint32_t vx = models_.wide.decode(raw_);
        const uint32_t b = models_.secondSign.read(raw_);
        const uint32_t vy = models_.narrow.decode(raw_);
        values[2 * p] = residualOf(a, vx);
        values[2 * p + 1] = residualOf(b, vy);
        ++p;
    }
    return true;
}

}  // namespace unqbz
