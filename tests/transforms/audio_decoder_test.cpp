#include "transforms/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/audio_streams.h"
#include "writer/transforms/audio_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSixteen = AudioDecoder::kSixteenBit;
constexpr uint32_t kStereo = AudioDecoder::kStereo;
constexpr uint8_t kGuard = 0xEE;

struct Decoded {
    int64_t consumed;
    Bytes out;
    size_t sideLeft;  // side bytes the reader has not loaded afterwards
};

// Decodes n bytes from payload and the side data given in load order (the
// memory is its reverse, read backwards). Fails the test on a write past n.
Decoded decode(AudioDecoder& decoder, const Bytes& payload, uint32_t n, uint32_t format, const Bytes& sideInLoadOrder) {
    const Bytes memory(sideInLoadOrder.rbegin(), sideInLoadOrder.rend());
    DirectionalBitReader side;
    side.attach(memory.data(), memory.size(), true);
    Bytes out(size_t{n} + 16, kGuard);
    const int64_t consumed = decoder.decodeAudio(payload.data(), static_cast<uint32_t>(payload.size()), n, out.data(), format, side);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "write past the output at " << i;
    out.resize(n);
    return {consumed, out, side.bytesLeft()};
}

Decoded decode(uint32_t level, const Bytes& payload, uint32_t n, uint32_t format, const Bytes& side) {
    AudioDecoder decoder(level);
    return decode(decoder, payload, n, format, side);
}

// Sample bytes of n bytes: one of a few signals, as 8-bit unsigned or 16-bit
// little-endian values, channels interleaved.
Bytes signal(const std::string& kind, size_t n, uint32_t format, uint32_t seed) {
    std::mt19937 rng(seed);
    const bool sixteen = (format & kSixteen) != 0;
    const int channels = (format & kStereo) != 0 ? 2 : 1;
    const double full = sixteen ? 32767.0 : 127.0;
    Bytes out;
    for (size_t k = 0; out.size() < n; ++k) {
        const size_t frame = k / channels;
        const int channel = static_cast<int>(k % channels);
        double v = 0;
        if (kind == "noise") v = (static_cast<double>(rng() % 65536) / 32768.0 - 1.0) * full;
        else if (kind == "tone")
            v = full * (0.6 * std::sin(frame * 0.05 + channel) + 0.3 * std::sin(frame * 0.31) + 0.05 * std::sin(frame * 1.7));
        else if (kind == "square") v = (frame / 37 + channel) % 2 == 0 ? full : -full - 1;
        // "silence": 0
        const auto s = static_cast<int32_t>(std::lround(v));
        if (sixteen) {
            out.push_back(static_cast<uint8_t>(s));
            out.push_back(static_cast<uint8_t>(s >> 8));
        } else {
            out.push_back(static_cast<uint8_t>(s + 128));
        }
    }
    out.resize(n);
    return out;
}

std::string formatName(uint32_t format) {
    return std::string((format & kSixteen) != 0 ? "16" : "8") + ((format & kStereo) != 0 ? " stereo" : " mono");
}

TEST(AudioDecoder, RoundTripsEveryLevelFormatAndLengthClass) {
    // Lengths with n mod 4 from 0 to 3, short ones, one exactly filling a
    // chunk of 2048 16-bit values, and several chunks.
    const std::vector<uint32_t> lengths = {4, 5, 6, 7, 4096, 9000, 9001, 9002, 9003};
    for (uint32_t level : {0u, 1u, 2u}) {
        AudioDecoder decoder(level);  // reused: every sub-block starts afresh
        for (uint32_t format = 0; format < 4; ++format) {
            for (const std::string kind : {"silence", "noise", "tone", "square"}) {
                for (uint32_t n : lengths) {
                    SCOPED_TRACE("level " + std::to_string(level) + ", " + formatName(format) + ", " + kind + ", n " +
                                 std::to_string(n));
                    const Bytes samples = signal(kind, n, format, n + format);
                    const writer::AudioStream stream = writer::encodeAudioStream(samples, format, level);
                    ASSERT_EQ(stream.payload.size(), n % 4 + 4u);
                    Bytes side = stream.region;
                    side.insert(side.end(), {1, 2, 3});  // what follows in the side data
                    const Decoded d = decode(decoder, stream.payload, n, format, side);
                    ASSERT_EQ(d.consumed, static_cast<int64_t>(n % 4 + 4));
                    ASSERT_EQ(d.out, samples);
                    EXPECT_EQ(d.sideLeft, 3u);
                }
            }
        }
    }
}

TEST(AudioDecoder, SilenceCodesAsZeroRuns) {
    // 100000 bytes of silence: a few sign bits and symbols, then runs.
    for (uint32_t level : {1u, 2u}) {
        for (uint32_t format = 0; format < 4; ++format) {
            SCOPED_TRACE(std::to_string(level) + ", " + formatName(format));
            const Bytes samples = signal("silence", 100000, format, 1);
            const auto withRuns = writer::encodeAudioStream(samples, format, level);
            const auto without = writer::encodeAudioStream(samples, format, level, false);
            EXPECT_LT(withRuns.region.size(), 200u);
            EXPECT_GT(without.region.size(), withRuns.region.size());
            EXPECT_EQ(decode(level, withRuns.payload, 100000, format, withRuns.region).out, samples);
            EXPECT_EQ(decode(level, without.payload, 100000, format, without.region).out, samples);
        }
    }
}

TEST(AudioDecoder, EmptyAndTooShortOutputs) {
    // n = 0: nothing decoded, nothing read.
    std::vector<uint8_t> side = {9, 9, 9};
    const Decoded empty = decode(0, {}, 0, 0, side);
    EXPECT_EQ(empty.consumed, 0);
    EXPECT_EQ(empty.sideLeft, 3u);
    // n from 1 to 3: the t bytes are copied and the sub-block fails.
    for (uint32_t n : {1u, 2u, 3u}) {
        const Decoded d = decode(1, {0xA1, 0xA2, 0xA3, 0, 0, 0, 0}, n, kSixteen, side);
        EXPECT_EQ(d.consumed, AudioDecoder::kDamaged) << n;
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(d.out[i], 0xA1 + i);
    }
    // A payload without room for the tail and the region length fails; one
    // of exactly t + 4 bytes is enough.
    EXPECT_EQ(decode(1, {0, 0, 0, 0, 0}, 10, 0, side).consumed, AudioDecoder::kDamaged);
    EXPECT_EQ(decode(1, {0, 0, 0, 0, 0, 0}, 10, 0, side).consumed, 6);
}

TEST(AudioDecoder, EightBitMonoOfTenBytes) {
    // t = 2: eight values are decoded, the last two bytes come from the
    // payload, which is 6 bytes long.
    const Bytes samples = {0x80, 0x90, 0x70, 0x80, 0x85, 0x7F, 0x00, 0xFF, 0x12, 0x34};
    for (uint32_t level : {0u, 1u, 2u}) {
        const auto stream = writer::encodeAudioStream(samples, 0, level);
        ASSERT_EQ(stream.payload.size(), 6u);
        EXPECT_EQ(stream.payload[0], 0x12);
        EXPECT_EQ(stream.payload[1], 0x34);
        const Decoded d = decode(level, stream.payload, 10, 0, stream.region);
        EXPECT_EQ(d.consumed, 6);
        EXPECT_EQ(d.out, samples);
    }
}

TEST(AudioDecoder, StoresLowSixteenBitsAndEightBitOffset) {
    // Plain code, first pair of a 16-bit stereo sub-block: X = 65535 and
    // Y = -32768 are their own residuals; the channels are X + second and
    // second = Y - (X >> 1) = -65535, whose low 16 bits are 0x0001.
    test::ResidualStreams s;
    PlainResidualModels models(nullptr);
    models.setUp(16);
    s.raw(1, 1);
    s.symbol(models.wide, 15);
    s.raw(0x7FFF, 15);
    s.raw(0, 1);  // Y = NOT 32767
    s.symbol(models.narrow, 14);
    s.raw(0x3FFF, 14);
    s.finish();
    Bytes payload = {0, 0, 0, 0};
    const Bytes region = s.region();
    payload[3] = static_cast<uint8_t>(region.size());
    Decoded d = decode(0, payload, 4, kSixteen | kStereo, region);
    EXPECT_EQ(d.consumed, 4);
    EXPECT_EQ(d.out, Bytes({0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(d.sideLeft, 0u);

    // 8-bit mono: the value -128 is the byte 0 (residual NOT 127, then 0s).
    test::ResidualStreams m;
    PlainResidualModels mono(nullptr);
    mono.setUp(8);
    m.raw(0, 1);
    m.symbol(mono.narrow, 6);
    m.raw(63, 6);
    for (int i = 0; i < 3; ++i) {
        m.raw(1, 1);
        m.symbol(mono.narrow, 0);
        m.raw(0, 1);
    }
    m.finish();
    const Bytes monoRegion = m.region();
    d = decode(0, {0, 0, 0, static_cast<uint8_t>(monoRegion.size())}, 4, 0, monoRegion);
    ASSERT_EQ(d.consumed, 4);
    EXPECT_EQ(d.out[0], 0x00);
}

TEST(AudioDecoder, DamagedRegionsFail) {
    const Bytes samples = signal("tone", 4000, kSixteen, 3);
    const auto stream = writer::encodeAudioStream(samples, kSixteen, 1);
    // A region longer than the side data left.
    Bytes side = stream.region;
    side.pop_back();
    EXPECT_EQ(decode(1, stream.payload, 4000, kSixteen, side).consumed, AudioDecoder::kDamaged);
    // Format above 3 cannot come from two header bits, but is refused.
    EXPECT_EQ(decode(1, stream.payload, 4000, 4, stream.region).consumed, AudioDecoder::kDamaged);
    // A run that passes its chunk: silence in two chunks of 2048 values,
    // decoded as 4000 values, so the second chunk's run is 96 values too long.
    const Bytes silence(8192, 0);
    const auto runs = writer::encodeAudioStream(silence, kSixteen, 2);
    EXPECT_EQ(decode(2, runs.payload, 8192, kSixteen, runs.region).out, silence);
    EXPECT_EQ(decode(2, runs.payload, 8000, kSixteen, runs.region).consumed, AudioDecoder::kDamaged);
}

// Hostile regions at every level and format: any result, but no fault, no
// write past the output and the side reader within its range.
TEST(AudioDecoder, HostileRegionsStayInBounds) {
    std::mt19937 rng(99);
    for (uint32_t level : {0u, 1u, 2u}) {
        AudioDecoder decoder(level);
        for (int round = 0; round < 60; ++round) {
            Bytes side(1 + rng() % 3000);
            for (auto& b : side) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
            const auto regionLength = static_cast<uint32_t>(rng() % (side.size() + 2));
            const uint32_t n = 4 + rng() % 20000;
            Bytes payload(n % 4 + 4, 0);
            for (int i = 0; i < 4; ++i) payload[n % 4 + i] = static_cast<uint8_t>(regionLength >> (24 - 8 * i));
            const Decoded d = decode(decoder, payload, n, static_cast<uint32_t>(round % 4), side);
            EXPECT_TRUE(d.consumed == AudioDecoder::kDamaged || d.consumed == static_cast<int64_t>(payload.size()));
            EXPECT_LE(d.sideLeft, side.size());
        }
    }
}

}  // namespace
}  // namespace unqbz
