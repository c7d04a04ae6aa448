/*
 * PCM bytes become signed values, a predictor turns these into residuals, and ResidualWriter codes
 * them chunk by chunk into two streams, range-coded symbols and raw bits, which finish() joins
 * into one region. encodeAudio adds the raw prefix, the optional word-LZP step and the header
 * fields around that region. pieceAsAudio sits on top: it uses parseWav to find the samples of a
 * WAV file and then picks a layout. One predictor and one writer serve a whole stream, so values
 * must pass through them in sample order.
 */
#include "writer/transforms/audio_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "entropy/integer_codes.h"
#include "transforms/audio_decoder.h"
#include "transforms/audio_predictor.h"
#include "transforms/audio_residuals.h"
#include "writer/codec/lzp_encoder.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz::writer {

namespace {

// The largest length that fits the 25-bit field written by encodeAudio.
constexpr uint32_t kMaxAudioLength = (1u << 25) - 1;
// The largest prefix that fits the 6-bit field; pieceAsAudio turns down pieces that would need
// more.
constexpr uint32_t kMaxRawLength = 63;

// Raw bits for a forward reader: most significant bit of each byte first.
class ForwardBitWriter {
public:
    // Appends the low width bits of value, highest first; width 0 appends nothing. On an empty
    // writer, put(5, 3) gives the byte 0xA0.
    void put(uint32_t value, uint32_t width) {
        for (uint32_t i = width; i-- > 0;) {
            // A fresh byte starts as zero, so the unused low bits of the last byte stay zero.
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t count_ = 0;
};

// Negative values fold to -e - 1, so 0 and -1 both have magnitude 0 and the sign tells them apart;
// -6 gives 5.
uint32_t magnitudeOf(int32_t e) { return static_cast<uint32_t>(e >= 0 ? e : ~e); }
uint32_t signOf(int32_t e) { return e >= 0 ? SignFlag::kNonNegative : SignFlag::kNegative; }

// Writes what PlainAudioModel and BucketAudioModel read, chunk by chunk.
class ResidualWriter {
public:
    ResidualWriter(uint32_t modelLevel, uint32_t bits, bool zeroRuns)
        : level_(modelLevel), zeroRuns_(zeroRuns), plain_(nullptr), bucket_(nullptr, modelLevel == 2 ? 4 : 2) {
        plain_.setUp(bits);
        bucket_.setUp(bits);
        // From here on coder_ puts its output into range_, a member of this same object, so the
        // writer has to stay where it was built.
        coder_.startEncoding(range_);
    }

    // The span is one chunk, so a zero run ends with the chunk at the latest. Level 0 has no run
    // symbol and ignores zeroRuns_.
    void mono(std::span<const int32_t> residuals) {
        if (level_ == 0) {
            for (int32_t e : residuals) putPlain(e, plain_.narrow);
            return;
        }
        for (size_t i = 0; i < residuals.size();) {
            const size_t run = zeroRunAt(residuals, i, 1);
            if (run != 0) {
                putRun(run);
                i += run;
                continue;
            }
            const int32_t e = residuals[i++];
            // The sign goes first because its symbol is also where a run would be announced.
            putSign(bucket_.sign, signOf(e));
            putBucket(bucket_.narrow, magnitudeOf(e));
        }
    }

    void stereo(std::span<const int32_t> residuals) {
        if (level_ == 0) {
            // Written as i + 1 < size, the test also holds for an empty chunk, where size - 1
            // would wrap around.
            for (size_t i = 0; i + 1 < residuals.size(); i += 2) {
                putPlain(residuals[i], plain_.wide);
                putPlain(residuals[i + 1], plain_.narrow);
            }
            return;
        }
        for (size_t i = 0; i + 1 < residuals.size();) {
            const size_t run = zeroRunAt(residuals, i, 2);
            if (run != 0) {
                putRun(run);
                // A run counts pairs, so the index moves two values for each.
                i += 2 * run;
                continue;
            }
            const int32_t x = residuals[i];
            const int32_t y = residuals[i + 1];
            putSign(bucket_.sign, signOf(x));
            putBucket(bucket_.wide, magnitudeOf(x));
            // The second value has its own flag; runs are announced through the first flag alone,
            // before a pair starts.
            putSign(bucket_.secondSign, signOf(y));
            putBucket(bucket_.narrow, magnitudeOf(y));
            i += 2;
        }
    }

    // The region in the side reader's load order: the range-coded bytes from
    // its near end, then the raw bytes, which are read forwards from its far end.
    std::vector<uint8_t> finish() {
        // The flush must come before the copy, or the coder's last bytes would be missing from the
        // region.
        coder_.flushEncoding();
        std::vector<uint8_t> region = range_;
        region.insert(region.end(), raw_.bytes().rbegin(), raw_.bytes().rend());
        return region;
    }

private:
    // Codes the sign as a raw bit, the width class k as a symbol and the k bits below the leading
    // one raw. For e = -6, v is 5 and k is 2, and the raw part is 5 - 4 = 1 in two bits. Class 0
    // stores v itself in one bit.
    void putPlain(int32_t e, FrequencyModel& widths) {
        const uint32_t v = magnitudeOf(e);
        raw_.put(signOf(e), 1);
        const uint32_t k = bitLength(v) - 1;
        encodeSymbol(coder_, widths, k);
        raw_.put(k == 0 ? v : v - (1u << k), k == 0 ? 1 : k);
    }

    // Like putPlain, but the bits just below the leading one are modelled too, up to q of them.
    // With q = 2 and v = 45 (binary 101101), i is 5 and rawBits 3: the sub-model codes (45 >> 3) &
    // 3 = 1, and the low three bits, 5, go out raw.
    void putBucket(BucketCode& code, uint32_t v) {
        const uint32_t i = bitLength(v) - 1;
        const uint32_t q = code.modelBits();
        encodeSymbol(coder_, code.bucketModel(), i);
        if (i <= q) {
            encodeSymbol(coder_, code.subModel(i), i == 0 ? v : v - (1u << i));
            return;
        }
        const uint32_t rawBits = i - q;
        encodeSymbol(coder_, code.subModel(i), (v >> rawBits) & ((1u << q) - 1));
        raw_.put(v & ((1u << rawBits) - 1), rawBits);
    }

    void putSign(SignFlag& flag, uint32_t a) {
        if (flag.usesModel()) encodeSymbol(coder_, flag.model(), a);
        else raw_.put(a, 1);
        // The flag learns a sign after it is coded, so the choice between model and raw bit rests
        // on earlier signs, which a reader also knows. A run symbol leaves that history alone.
        if (a != SignFlag::kRun) flag.note(a);
    }

    // Zero residuals (mono) or zero pairs (stride 2) from index i to the end
    // of the chunk, when there are enough for a run and the sign flag can
    // code the run symbol now; else 0.
    size_t zeroRunAt(std::span<const int32_t> residuals, size_t i, size_t stride) const {
        if (!zeroRuns_ || !bucket_.sign.usesModel()) return 0;
        size_t n = 0;
        // The bound asks for a whole unit, so with stride 2 both values of the pair lie inside the
        // chunk.
        while (i + stride * n + stride - 1 < residuals.size()) {
            bool zero = true;
            for (size_t s = 0; s < stride; ++s) zero = zero && residuals[i + stride * n + s] == 0;
            if (!zero) break;
            ++n;
        }
        // A shorter run is reported as 0, and the caller codes its zeros as ordinary residuals.
        return n >= BucketResidualModels::kRunBase ? n : 0;
    }

    // A run of n (>= 10) zeros or zero pairs: the run symbol, then
    // n - 10 in pieces of width classes below 63, 63 continuing with six raw bits.
    void putRun(size_t n) {
        using M = BucketResidualModels;
        putSign(bucket_.sign, SignFlag::kRun);
        uint32_t w = static_cast<uint32_t>(n - M::kRunBase);
        // Pieces go out lowest six bits first, and a value below 63 ends the list. For n = 200, w
        // is 190: symbol 63, raw bits 127 & 63 = 63, then the final symbol 127 >> 6 = 1. For n =
        // 73 the final symbol is 0, and it is still needed as the end mark.
        while (w >= M::kRunContinuation) {
            encodeModelWidthValue(coder_, bucket_.run, M::kRunContinuation);
            raw_.put((w - M::kRunContinuation) & 63, M::kRunExtraBits);
            w = (w - M::kRunContinuation) >> M::kRunExtraBits;
        }
        encodeModelWidthValue(coder_, bucket_.run, w);
    }

    uint32_t level_;
    bool zeroRuns_;
    PlainResidualModels plain_;
    BucketResidualModels bucket_;
    std::vector<uint8_t> range_;
    RangeEncoder coder_;
    ForwardBitWriter raw_;
};

// The values of the samples: 16-bit signed little-endian, or 8-bit unsigned
// less 128; pairs become (X, Y) = (first - second, second + (X >> 1)).
std::vector<int32_t> valuesOf(std::span<const uint8_t> samples, uint32_t format) {
    std::vector<int32_t> values;
    if ((format & AudioDecoder::kSixteenBit) != 0) {
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            values.push_back(static_cast<int16_t>(samples[i] | (samples[i + 1] << 8)));
    } else {
        for (uint8_t b : samples) values.push_back(int32_t{b} - 128);
    }
    if ((format & AudioDecoder::kStereo) != 0) {
        // For the pair (10, 4), X is 6 and Y is 4 + 3 = 7. The caller passes a multiple of four
        // bytes, so no value is left without a partner.
        for (size_t i = 0; i + 1 < values.size(); i += 2) toSumDifference(values[i], values[i + 1], values[i], values[i + 1]);
    }
    return values;
}

}  // namespace

AudioStream encodeAudioStream(std::span<const uint8_t> samples, uint32_t format, uint32_t modelLevel, bool zeroRuns) {
    if (format > 3) throw std::invalid_argument("audio format above 3");
    if (modelLevel > 2) throw std::invalid_argument("model level above 2");
    const size_t n = samples.size();
    if (n == 0) return {};
    if (n < 4) throw std::invalid_argument("1 to 3 audio bytes cannot be coded");
    if (n > kMaxAudioLength) throw std::invalid_argument("audio sub-block too long");

    // Cutting to a multiple of 4 keeps frames whole in every format, as 16-bit stereo takes 4
    // bytes. Of 1003 bytes, 1000 are predicted and the last 3 are stored as they are.
    const size_t tail = n % 4;
    const uint32_t bits = (format & AudioDecoder::kSixteenBit) != 0 ? 16 : 8;
    const bool stereo = (format & AudioDecoder::kStereo) != 0;
    std::vector<int32_t> residuals = valuesOf(samples.first(n - tail), format);

    // The residuals overwrite the values in place; the predictor is set up once and runs on across
    // chunk borders.
    AudioPredictor predictor(audioOrdersFor(modelLevel));
    predictor.setUp(bits);
    if (stereo) {
        for (size_t i = 0; i + 1 < residuals.size(); i += 2)
            predictor.stereoResiduals(residuals[i], residuals[i + 1], residuals[i], residuals[i + 1]);
    } else {
        for (int32_t& v : residuals) v = predictor.monoResidual(v);
    }

    // The writer is shared by the chunks as well, so its models keep what they have learned from
    // one to the next.
    ResidualWriter writer(modelLevel, bits, zeroRuns);
    const std::span<const int32_t> all(residuals);
    for (size_t i = 0; i < all.size(); i += AudioDecoder::kChunkValues) {
        const auto chunk = all.subspan(i, std::min<size_t>(AudioDecoder::kChunkValues, all.size() - i));
        if (stereo) writer.stereo(chunk);
        else writer.mono(chunk);
    }

    AudioStream stream;
    stream.region = writer.finish();
    stream.payload.assign(samples.end() - static_cast<ptrdiff_t>(tail), samples.end());
    const auto regionLength = static_cast<uint32_t>(stream.region.size());
    // The region length follows the tail bytes in four bytes, most significant first.
    for (int shift = 24; shift >= 0; shift -= 8) stream.payload.push_back(static_cast<uint8_t>(regionLength >> shift));
    return stream;
}

TypeEncoding encodeAudio(std::span<const uint8_t> output, const AudioLayout& layout, uint32_t modelLevel) {
    if (layout.rawLength > kMaxRawLength || layout.rawLength > output.size())
        throw std::invalid_argument("audio prefix longer than 63 bytes or than the output");
    if (layout.wordLzp && modelLevel != 2) throw std::invalid_argument("word LZP after audio needs model level 2");
    const auto prefix = output.first(layout.rawLength);
    const auto samples = output.subspan(layout.rawLength);
    std::vector<uint8_t> lzpCoded;
    // lzpCoded owns the bytes that coded refers to, so it has to live until the stream is encoded.
    if (layout.wordLzp) lzpCoded = encodeLzpWords(samples);
    const std::span<const uint8_t> coded = layout.wordLzp ? std::span<const uint8_t>(lzpCoded) : samples;

    AudioStream stream = encodeAudioStream(coded, layout.format, modelLevel, layout.zeroRuns);
    TypeEncoding encoding;
    encoding.input.assign(prefix.begin(), prefix.end());
    encoding.input.insert(encoding.input.end(), stream.payload.begin(), stream.payload.end());
    // Value and bit width of each header field. The length is that of the bytes given to the audio
    // code, so with word LZP it is the LZP output's size and not the number of sample bytes.
    encoding.fields = {{layout.format, 2},
                       {layout.rawLength, 6},
                       {static_cast<uint32_t>(coded.size()), 25},
                       {layout.wordLzp ? 1u : 0u, 1}};
    encoding.side = std::move(stream.region);
    return encoding;
}

SubBlockRecipe audioSubBlock(std::vector<uint8_t> bytes, const AudioLayout& layout, uint32_t modelLevel) {
    // Layout and level are captured by value, so the encoder does not depend on the caller's
    // layout object.
    return SubBlockRecipe::encoded(1, std::move(bytes), [layout, modelLevel](std::span<const uint8_t> output) {
        return encodeAudio(output, layout, modelLevel);
    });
}

namespace {

// These readers and tagIs do no bounds check; parseWav compares offsets with the file size before
// it calls them.
uint32_t le16(std::span<const uint8_t> b, size_t at) { return b[at] | (uint32_t{b[at + 1]} << 8); }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

bool tagIs(std::span<const uint8_t> b, size_t at, const char* tag) { return std::equal(tag, tag + 4, b.begin() + static_cast<ptrdiff_t>(at)); }

}  // namespace

// Walks the chunks after the 12-byte RIFF header until it meets the sample data. The format chunk
// must come first, and other chunks are skipped.
std::optional<WavLayout> parseWav(std::span<const uint8_t> file) {
    if (file.size() < 12 || !tagIs(file, 0, "RIFF") || !tagIs(file, 8, "WAVE")) return std::nullopt;
    std::optional<WavLayout> fmt;
    for (size_t at = 12; at + 8 <= file.size();) {
        // Held in 64 bits so that adding a chunk size near 2^32 to an offset does not wrap.
        const uint64_t size = le32(file, at + 4);
        const size_t body = at + 8;
        if (tagIs(file, at, "fmt ")) {
            if (size < 16 || body + 16 > file.size()) return std::nullopt;
            uint32_t tag = le16(file, body);
            // WAVE_FORMAT_EXTENSIBLE names its sample format in the sub-format.
            if (tag == 0xFFFE && size >= 26 && body + 26 <= file.size()) tag = le16(file, body + 24);
            const uint32_t channels = le16(file, body + 2);
            const uint32_t frame = le16(file, body + 12);
            const uint32_t bits = le16(file, body + 14);
            // Accepts plain PCM whose frame size agrees with its channels and bits: 16-bit stereo
            // must say 4.
            if (tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || frame != channels * bits / 8)
                return std::nullopt;
            fmt = WavLayout{0, 0,
                            (bits == 16 ? AudioDecoder::kSixteenBit : 0u) | (channels == 2 ? AudioDecoder::kStereo : 0u),
                            frame};
        } else if (tagIs(file, at, "data")) {
            if (!fmt) return std::nullopt;
            fmt->dataStart = body;
            // A header may claim more data than the file has; the loop condition keeps body within
            // the file, so the subtraction cannot wrap.
            fmt->dataLength = std::min<uint64_t>(size, file.size() - body);
            return fmt;
        }
        // Chunks of odd size are followed by a pad byte: size 7 with its body at 20 puts the next
        // chunk at 28.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<SubBlockRecipe> pieceAsAudio(const FilePiece& piece, uint32_t modelLevel) {
    const std::optional<WavLayout> wav = parseWav(piece.file);
    if (!wav) return std::nullopt;
    const uint64_t begin = piece.offset;
    const uint64_t end = piece.offset + piece.bytes.size();
    const uint64_t dataEnd = wav->dataStart + wav->dataLength;
    if (end <= wav->dataStart || begin >= dataEnd) return std::nullopt;
    // The first whole sample frame in the piece.
    uint64_t first = std::max(begin, wav->dataStart);
    // With data at 44, 4-byte frames and a piece at offset 1001, the misalignment is 957 % 4 = 1,
    // so first becomes 1004 and the raw prefix is 3 bytes.
    const uint64_t misalignment = (first - wav->dataStart) % wav->frameBytes;
    if (misalignment != 0) first += wav->frameBytes - misalignment;
    // end < first is tested before the subtraction, which is unsigned. Bytes of the piece beyond
    // the data chunk remain in the audio part, since encodeAudio codes everything after the
    // prefix.
    if (first - begin > kMaxRawLength || end < first || end - first < 4) return std::nullopt;

    AudioLayout layout{wav->format, static_cast<uint32_t>(first - begin)};
    std::vector<uint8_t> bytes(piece.bytes.begin(), piece.bytes.end());
    if (modelLevel == 2) {
        // Word LZP pays where samples repeat exactly (silence, loops); keep
        // whichever form codes shorter.
        const auto size = [&](const AudioLayout& l) {
            // A full trial encoding. The header fields are left out of the sum because both forms
            // use the same widths.
            const TypeEncoding e = encodeAudio(bytes, l, modelLevel);
            return e.input.size() + e.side.size();
        };
        AudioLayout withLzp = layout;
        withLzp.wordLzp = true;
        const auto samples = std::span<const uint8_t>(bytes).subspan(layout.rawLength);
        const size_t lzpLength = encodeLzpWords(samples).size();
        // The cheap tests come first to spare two trial encodings, and the minimum of 4 keeps
        // encodeAudioStream from throwing on a very short LZP result.
        if (lzpLength < samples.size() && lzpLength >= 4 && size(withLzp) < size(layout)) layout = withLzp;
    }
    return audioSubBlock(std::move(bytes), layout, modelLevel);
}

}  // namespace unqbz::writer
