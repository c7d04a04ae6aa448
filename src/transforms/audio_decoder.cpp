/*
 * Decodes one audio sub-block into PCM bytes. decodeAudio checks the lengths, splits the side-data
 * region between coder_ and rawReader_ and resets the models; decodeValues then passes each chunk
 * through the residual code, the predictor and, for stereo, the sum/difference step before storing
 * it. The predictor keeps its state from chunk to chunk but starts afresh with each sub-block.
 */
#include "transforms/audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/construction_error.h"

namespace unqbz {

namespace {

constexpr uint32_t kRegionLengthBytes = 4;

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void storeValues(std::span<const int32_t> values, bool sixteenBit, uint8_t* out) {
    if (sixteenBit) {
        for (size_t i = 0; i < values.size(); ++i) {
            const auto v = static_cast<uint32_t>(values[i]);
            out[2 * i] = static_cast<uint8_t>(v);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        // Adding 128 in unsigned arithmetic maps -128 to 0 and 127 to 255; values outside that
        // range wrap modulo 256.
        for (size_t i = 0; i < values.size(); ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) + 128u);
    }
}

}  // namespace

AudioDecoder::AudioDecoder(uint32_t modelLevel) : predictor_(audioOrdersFor(modelLevel)) {
    if (modelLevel > 2) throw ConstructionError();
    if (modelLevel == 0) {
        residuals_ = std::make_unique<PlainAudioModel>(coder_, rawReader_);
    } else {
        residuals_ = std::make_unique<BucketAudioModel>(coder_, rawReader_, modelLevel == 1 ? 2 : 4);
    }
}

int64_t AudioDecoder::decodeAudio(const uint8_t* payload, uint32_t payloadLength, uint32_t n, uint8_t* out,
                                  uint32_t format, DirectionalBitReader& sideReader) {
    if (n == 0) return 0;
    if (format > (kSixteenBit | kStereo)) return kDamaged;
    const uint32_t tail = n % 4;
    if (payloadLength < tail + kRegionLengthBytes) return kDamaged;
    std::memcpy(out + (n - tail), payload, tail);
    const uint32_t regionLength = bigEndian32(payload + tail);
    const uint32_t w = format & kSixteenBit;
    // For n = 4099 with 16-bit samples, tail is 3 and 4096 >> 1 gives 2048 values. The count falls
    // below 2 only when n is under 4.
    const uint32_t valueCount = (n - tail) >> w;
    if (valueCount <= 1) return kDamaged;

    // The region's raw bits are read forwards from its far end, towards the
    // side reader's position; the range coder reads from the near end.
    sideReader.dropBufferedBits();
    if (regionLength > sideReader.bytesLeft()) return kDamaged;
    // The far end is located while sideReader still stands at the region's near end, because the
    // range coder reads through that same reader.
    rawReader_.attach(sideReader.unreadSpanEnd(regionLength), regionLength, false);
    BitReaderStream symbols(sideReader);
    coder_.startDecoding(symbols);

    predictor_.setUp(8u << w);
    residuals_->setUp(8u << w);
    const bool ok = decodeValues(out, valueCount, format);

    // This runs before ok is tested, so the side reader is moved on after a failed decode too. The
    // bytes taken from the far end are added here and have to be counted before clear().
    sideReader.dropBufferedBits();
    sideReader.skipBytes(rawReader_.bytesConsumed());
    rawReader_.clear();
    if (!ok) return kDamaged;
    return tail + kRegionLengthBytes;
}

bool AudioDecoder::decodeValues(uint8_t* out, uint32_t valueCount, uint32_t format) {
    const bool sixteenBit = (format & kSixteenBit) != 0;
    const bool stereo = (format & kStereo) != 0;
    for (uint32_t done = 0; done < valueCount;) {
        // valueCount is even (n - t is a multiple of 4), so a chunk holds whole pairs.
        const uint32_t k = std::min(valueCount - done, kChunkValues);
        const std::span<int32_t> chunk(samples_.data(), k);
        if (stereo) {
            if (!residuals_->decodeStereo(chunk)) return false;
            predictor_.reconstructStereo(chunk);
            // The predictor's state is kept in terms of X and Y, so the channels are formed only
            // after it has finished with the chunk.
            undoSumDifference(chunk);
        } else {
            if (!residuals_->decodeMono(chunk)) return false;
            predictor_.reconstructMono(chunk);
        }
        storeValues(chunk, sixteenBit, out);
        out += size_t{k} << (sixteenBit ? 1 : 0);
        done += k;
    }
    return true;
}

}  // namespace unqbz
