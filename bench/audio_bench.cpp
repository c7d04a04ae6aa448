// Audio decoding speed: MB/s of PCM output of the audio decoder at each model
// level (orders 8, 48/32 and 96/64) for 16-bit mono and stereo and 8-bit
// mono, and of one prediction filter alone at orders 8 and 96 (one step per
// 16-bit sample).
//   audio_bench [FILE.wav] [RUNS]   (default: a synthetic tone with noise, 5 runs)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/bit_reader.h"
#include "transforms/audio_decoder.h"
#include "transforms/audio_predictor.h"
#include "writer/transforms/audio_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Up to 30 s of 16-bit stereo at 44.1 kHz (5.3 MB) from the file's samples,
// or a tone with noise.
std::vector<int16_t> source(const char* path) {
    // Values are kept interleaved, first channel then second, for every path below; pcm() and the
    // size cap rely on that pairing.
    std::vector<int16_t> frames;
    if (path != nullptr) {
        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto wav = unqbz::writer::parseWav(file);
        // The 16-bit flag is required because the loop below joins two bytes into each value. A
        // file that fails to parse ends the program with status 2.
        if (!wav || (wav->format & unqbz::AudioDecoder::kSixteenBit) == 0) {
            std::fprintf(stderr, "audio_bench: %s is not a 16-bit PCM WAV file\n", path);
            std::exit(2);
        }
        // Low byte first: the bytes 34 12 (hex) become 0x1234. Testing i + 1 against the end
        // leaves out a lone last byte when the data length is odd.
        for (uint64_t i = wav->dataStart; i + 1 < wav->dataStart + wav->dataLength; i += 2)
            frames.push_back(static_cast<int16_t>(file[i] | (file[i + 1] << 8)));
        // A mono file gets a second channel at half the level, so that later code can count on
        // pairs: 1000 becomes 1000, 500.
        if ((wav->format & unqbz::AudioDecoder::kStereo) == 0) {
            std::vector<int16_t> stereo;
            for (int16_t v : frames) stereo.insert(stereo.end(), {v, static_cast<int16_t>(v / 2)});
            frames = stereo;
        }
    } else {
        // The fixed seed gives the same signal in each run of the program, so figures can be
        // compared.
        std::mt19937 rng(1);
        for (size_t i = 0; i < 44100 * 30; ++i) {
            const double t = static_cast<double>(i) / 44100;
            // The two tones and the noise add up to at most 9000 + 4000 + 1000 = 14000, and the
            // second channel to 14000 * 0.7 + 100 = 9900, so both casts stay inside 16 bits.
            const double v = 9000 * std::sin(t * 2 * M_PI * 220) + 4000 * std::sin(t * 2 * M_PI * 331) + (rng() % 2001) - 1000.0;
            frames.push_back(static_cast<int16_t>(v));
            frames.push_back(static_cast<int16_t>(v * 0.7 + (rng() % 201) - 100.0));
        }
    }
    // The cap is 44100 * 2 * 30 = 2,646,000 values. Clearing the low bit makes the count even, so
    // 7 values become 6 and no half pair is left.
    frames.resize(std::min<size_t>(frames.size(), 44100 * 2 * 30) & ~size_t{1});
    return frames;
}

// Turns the interleaved pairs into the byte layout of one format. Stereo takes each value in turn;
// mono steps by two and so keeps the first channel, which halves the output.
Bytes pcm(const std::vector<int16_t>& frames, uint32_t format) {
    Bytes out;
    const bool stereo = (format & unqbz::AudioDecoder::kStereo) != 0;
    for (size_t i = 0; i < frames.size(); i += stereo ? 1 : 2) {
        if ((format & unqbz::AudioDecoder::kSixteenBit) != 0) {
            out.push_back(static_cast<uint8_t>(frames[i]));
            out.push_back(static_cast<uint8_t>(frames[i] >> 8));
        } else {
            // Eight-bit samples are unsigned with their zero at 128. The high byte runs from -128
            // to 127, so -32768 gives 0, 0 gives 128 and 32767 gives 255.
            out.push_back(static_cast<uint8_t>((frames[i] >> 8) + 128));
        }
    }
    return out;
}

// Takes a copy, so the caller's order is kept. With an even count this is the upper of the two
// middle values: 4 rates give the third smallest. The list must not be empty, which main() ensures
// with at least one run.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // An empty first argument also selects the generated tone, so RUNS can be given without a
    // file.
    const char* path = argc > 1 && argv[1][0] != '\0' ? argv[1] : nullptr;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<int16_t> frames = source(path);

    std::printf("%-7s %-12s %10s %10s %10s\n", "level", "format", "bytes", "coded", "MB/s");
    struct Format {
        const char* name;
        uint32_t bits;
    };
    for (uint32_t level = 0; level < 3; ++level) {
        // The same bits go to pcm(), the encoder and the decoder, so that all three agree on the
        // sample layout.
        for (const Format f : {Format{"16 stereo", 3}, Format{"16 mono", 1}, Format{"8 mono", 0}}) {
            Bytes samples = pcm(frames, f.bits);
            samples.resize(std::min<size_t>(samples.size(), (1u << 25) - 4));
            const auto stream = unqbz::writer::encodeAudioStream(samples, f.bits, level);
            // The encoder's region is reversed into a copy that outlives the runs, since each
            // reader is attached to its memory by pointer.
            const Bytes side(stream.region.rbegin(), stream.region.rend());
            unqbz::AudioDecoder decoder(level);
            Bytes out(samples.size());
            std::vector<double> rates;
            for (int r = 0; r < runs; ++r) {
                // Decoding uses up the side bits, so each run attaches a new reader, before the
                // clock starts. The decoder itself is built once and reused.
                unqbz::DirectionalBitReader reader;
                reader.attach(side.data(), side.size(), true);
                const auto t0 = Clock::now();
                const int64_t taken = decoder.decodeAudio(stream.payload.data(), static_cast<uint32_t>(stream.payload.size()),
                                                          static_cast<uint32_t>(samples.size()), out.data(), f.bits, reader);
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                // A negative result means failure. The full comparison comes after the clock has
                // stopped, so it doesn't lower the rate.
                if (taken < 0 || out != samples) {
                    std::fprintf(stderr, "audio_bench: level %u %s did not decode\n", level, f.name);
                    return 1;
                }
                // The rate counts decoded bytes, not coded ones: 5,292,000 bytes in 0.5 s are
                // 10.58 MB/s.
                rates.push_back(samples.size() / s / 1e6);
            }
            std::printf("%-7u %-12s %10zu %10zu %10.2f\n", level, f.name, samples.size(), side.size() + stream.payload.size(),
                        median(rates));
        }
    }

    std::printf("\n%-7s %10s %10s\n", "order", "samples", "MB/s");
    for (uint32_t order : {8u, 96u}) {
        std::vector<double> rates;
        // Collects the filter's results and is tested in the printf below, so the compiler can't
        // drop the timed loop as unused work.
        int32_t sink = 0;
        for (int r = 0; r < runs; ++r) {
            // A new filter per run gives each run the same starting state, with its construction
            // left out of the time.
            unqbz::PredictionFilter filter(order);
            const auto t0 = Clock::now();
            // The second argument comes from the low two bits of the sample and so stays between
            // -1 and 2.
            for (size_t i = 0; i < frames.size(); ++i) sink += filter.predictAndAdapt(frames[i], (frames[i] & 3) - 1);
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            rates.push_back(2.0 * frames.size() / s / 1e6);
        }
        std::printf("%-7u %10zu %10.2f%s\n", order, frames.size(), median(rates), sink == 42 ? " " : "");
    }
    std::printf("(MB = 10^6 bytes of PCM output; median of %d runs; filter: one predict and adapt per 16-bit sample)\n", runs);
    return 0;
}
