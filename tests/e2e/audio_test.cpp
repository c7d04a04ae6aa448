// PCM WAV files through qbzpack (audio sub-blocks chosen by content) and
// unqbz x and v, at every model level and in all four sample formats.
#include <cmath>

#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

// A PCM WAV file of interleaved samples (8-bit ones given as -128 .. 127),
// optionally followed by another chunk.
std::string wavFile(uint32_t channels, uint32_t bits, const std::vector<int32_t>& samples, const std::string& trailer = {}) {
    // Writes the low byte first and drops the bytes above the asked width, which keeps negative
    // samples right: -2 as 0xFFFFFFFE in two bytes is FE FF, its 16-bit two's complement.
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string data;
    // WAV stores 8-bit samples unsigned, so they are shifted by 128: -128 becomes 0, silence
    // becomes 128 and 127 becomes 255. Any bits value other than 16 takes this path.
    for (int32_t v : samples) data += bits == 16 ? le(static_cast<uint32_t>(v), 2) : le(static_cast<uint32_t>(v + 128), 1);
    // Bytes for one sample of every channel: 16-bit stereo gives 2 * 16 / 8 = 4, and a byte rate
    // of 22050 * 4 = 88200.
    const uint32_t frame = channels * bits / 8;
    std::string fmt = le(1, 2) + le(channels, 2) + le(22050, 4) + le(22050 * frame, 4) + le(frame, 2) + le(bits, 2);
    std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
    // RIFF chunks start at even offsets. The pad byte counts in the outer RIFF size but not in the
    // data chunk's own: 12001 sample bytes are recorded as 12001, in a body of 12038.
    if (data.size() % 2 != 0) body += '\0';
    if (!trailer.empty()) body += "LIST" + le(static_cast<uint32_t>(trailer.size()), 4) + trailer;
    return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// count covers all channels together, so a stereo file has count / 2 frames. The seed matters only
// for "noise", and a kind that matches no branch gives zeros.
std::vector<int32_t> samplesOf(const std::string& kind, size_t count, uint32_t channels, uint32_t bits, uint32_t seed) {
    std::mt19937 rng(seed);
    const double full = bits == 16 ? 32767 : 127;
    std::vector<int32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        // The integer division is intended: samples of one frame share the same time, and the
        // channels of a tone differ only by the one-radian phase that i % channels adds to the
        // first sine.
        const double t = static_cast<double>(i / channels);
        double v = 0;
        // The three weights add up to 0.9, so the sum stays inside the sample range without
        // clipping.
        if (kind == "tone") v = full * (0.5 * std::sin(t * 0.07 + i % channels) + 0.3 * std::sin(t * 0.013) + 0.1 * std::sin(t * 0.9));
        // The remainder runs from 0 to 20000, which maps onto -1 to 1 before scaling.
        if (kind == "noise") v = (static_cast<double>(rng() % 20001) / 10000 - 1) * full;
        // i + 40 > count holds for the last 39 samples: with 30000 samples, from 29961 on.
        if (kind == "silence" && i + 40 > count) v = full;  // a click at the very end
        out[i] = static_cast<int32_t>(std::lround(v));
    }
    return out;
}

// Files of each format with data lengths of every residue mod 4, several
// chunks long, one with a chunk behind its samples.
std::map<std::string, std::string> makeWavs(const fs::path& dir) {
    std::map<std::string, std::string> files;
    struct Wav {
        const char* name;
        const char* kind;
        uint32_t channels, bits;
        size_t samples;
        std::string trailer;
    };
    // The data sizes in bytes are samples times bits / 8: 12001, 12002 and 6003 leave 1, 2 and 3
    // modulo 4, and the 32000 of tone-16s leaves 0.
    const std::vector<Wav> wavs = {
        {"tone-8m.wav", "tone", 1, 8, 12001, ""},     {"tone-8s.wav", "tone", 2, 8, 12002, ""},
        {"tone-16m.wav", "tone", 1, 16, 9001, ""},    {"tone-16s.wav", "tone", 2, 16, 16000, "info about the tone"},
        {"noise-8m.wav", "noise", 1, 8, 6003, ""},    {"noise-16s.wav", "noise", 2, 16, 7000, ""},
        {"silence-16m.wav", "silence", 1, 16, 30000, ""}, {"silence-8s.wav", "silence", 2, 8, 20000, "x"},
    };
    for (const Wav& s : wavs) {
        files[s.name] = wavFile(s.channels, s.bits, samplesOf(s.kind, s.samples, s.channels, s.bits, s.bits), s.trailer);
        writeAll(dir / s.name, files[s.name]);
    }
    return files;
}

// Packs the files, extracts them and compares the whole output tree with the map. Its keys are
// bare names, so extraction must bring the files back without their source folder. The archive and
// output names are fixed, so each call needs a fresh TempDir.
void expectRoundTrip(const TempDir& tmp, const fs::path& folder, const std::map<std::string, std::string>& files,
                     std::vector<std::string> options) {
    // options is a private copy, extended in command-line order: switches first, then the archive,
    // then the input files.
    options.push_back((tmp / "a.qbz").string());
    for (const auto& [name, bytes] : files) options.push_back((folder / name).string());
    pack(options);
    ProgramResult x = unqbz({"x", (tmp / "a.qbz").string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(treeOf(tmp / "out"), files);
    expectTestAndVerboseListPass(tmp / "a.qbz");
}

// name becomes part of the test's name, so it must be unique in the list and hold only letters,
// digits and underscores.
struct AudioPacking {
    const char* name;
    std::vector<std::string> options;
};

class AudioRoundTrips : public ::testing::TestWithParam<AudioPacking> {};

TEST_P(AudioRoundTrips, WavFilesComeBack) {
    TempDir tmp;
    const auto files = makeWavs(tmp / "wav");
    expectRoundTrip(tmp, tmp / "wav", files, GetParam().options);
}

// One file per sub-block; pieces cut at odd offsets, so most start inside a
// sample frame; several blocks.
INSTANTIATE_TEST_SUITE_P(
    Levels, AudioRoundTrips,
    ::testing::Values(AudioPacking{"level0", {"-l", "0", "-k", "auto"}},
                      AudioPacking{"level1", {"-l", "1", "-k", "auto"}},
                      AudioPacking{"level2", {"-l", "2", "-k", "auto"}},
                      AudioPacking{"level0_pieces", {"-l", "0", "-k", "auto", "-s", "10007"}},
                      AudioPacking{"level1_pieces", {"-l", "1", "-k", "audio", "-s", "9999"}},
                      AudioPacking{"level2_pieces", {"-l", "2", "-k", "auto", "-s", "10007"}},
                      AudioPacking{"level1_blocks", {"-l", "1", "-k", "auto", "-b", "0", "-B", "65536", "-s", "20011"}},
                      AudioPacking{"level2_blocks_lzp", {"-l", "2", "-k", "auto", "-b", "0", "-B", "65536", "-z", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioPacking, WavSamplesAreCodedAsAudio) {
    // Audio sub-blocks take a tone to well under what the block sort alone
    // makes of it.
    TempDir tmp;
    // 40000 samples are 20000 stereo frames, or 80000 data bytes behind a 44-byte header.
    const std::string tone = wavFile(2, 16, samplesOf("tone", 40000, 2, 16, 1));
    writeAll(tmp / "tone.wav", tone);
    pack({"-l", "1", "-k", "auto", (tmp / "auto.qbz").string(), (tmp / "tone.wav").string()});
    pack({"-l", "1", "-k", "plain", (tmp / "plain.qbz").string(), (tmp / "tone.wav").string()});
    // Doubling the left side asks for less than half without a rounding division: against a plain
    // archive of 30001 bytes, 15000 passes and 15001 fails.
    EXPECT_LT(fs::file_size(tmp / "auto.qbz") * 2, fs::file_size(tmp / "plain.qbz"));
}

// Real speech: espeak-ng speaks, sox converts to every format.
class SpeechRoundTrips : public ::testing::TestWithParam<const char*> {};

TEST_P(SpeechRoundTrips, SpeechInEveryFormatComesBack) {
    const fs::path espeak = findProgram("espeak-ng");
    const fs::path sox = findProgram("sox");
    // Both programs are external, so a machine lacking either skips the test instead of failing
    // it.
    if (espeak.empty() || sox.empty()) GTEST_SKIP() << "espeak-ng and sox are needed for the speech recordings";
    TempDir tmp;
    ProgramResult said = runProgram(espeak, {"-w", (tmp / "speech.wav").string(),
                                             "Audio sub-blocks keep every sample. Seven silent swans sang softly."});
    // Stops the test here, since each conversion below reads this recording.
    ASSERT_EQ(said.status, 0) << said.errors;
    // sox applies options placed after the input file to the output, so these set its sample bits,
    // channels and rate. The 8-bit entries give no rate and keep that of the recording.
    const std::vector<std::pair<const char*, std::vector<std::string>>> conversions = {
        {"s8m.wav", {"-b", "8", "-c", "1"}},
        {"s8s.wav", {"-b", "8", "-c", "2"}},
        {"s16m.wav", {"-b", "16", "-c", "1", "-r", "16000"}},
        {"s16s.wav", {"-b", "16", "-c", "2", "-r", "44100"}},
    };
    std::map<std::string, std::string> files;
    for (const auto& [name, args] : conversions) {
        std::vector<std::string> soxArgs = {(tmp / "speech.wav").string()};
        soxArgs.insert(soxArgs.end(), args.begin(), args.end());
        soxArgs.push_back((tmp / "wav" / name).string());
        // sox does not create its output folder, so it has to exist before the run; repeating the
        // call for an existing folder does no harm.
        fs::create_directories(tmp / "wav");
        ProgramResult converted = runProgram(sox, soxArgs);
        ASSERT_EQ(converted.status, 0) << converted.errors;
        // The expected content is whatever sox wrote, so the round trip is judged on the exact
        // file, header included.
        files[name] = readAll(tmp / "wav" / name);
    }
    // The piece size is odd, so with 16-bit formats a cut can fall between the two bytes of a
    // sample.
    expectRoundTrip(tmp, tmp / "wav", files, {"-l", GetParam(), "-k", "auto", "-s", "25001"});
}

INSTANTIATE_TEST_SUITE_P(Levels, SpeechRoundTrips, ::testing::Values("0", "1", "2"),
                         [](const auto& info) { return "level" + std::string(info.param); });

}  // namespace
}  // namespace unqbz::test
