// Speed of the x86, column, fixed-layout and image decoders on real data,
// beside the inverse BWT of the same bytes (the stage each must stay well
// ahead of). One line per run:
//   transforms_bench x86 FILE | columns FILE [COUNT] | fixed FILE | image FILE WIDTH
// MB = 10^6 bytes of output; best of several timed rounds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/inverse_bwt.h"
#include "transforms/columns.h"
#include "transforms/image_predictor.h"
#include "transforms/x86_filter.h"
#include "writer/codec/bwt.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/x86_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened ends the process with status 1, so callers need no error check.
Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "transforms_bench: cannot read %s\n", path);
        std::exit(1);
    }
    // Stream buffer iterators take the raw characters, so whitespace bytes are kept, and an empty
    // file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Output MB/s of run, which produces `bytes` bytes: the best round of at
// least 0.2 s total.
double speed(size_t bytes, const std::function<void()>& run) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    // At least three rounds run, even slow ones, and at most 50. Rounds of 10 ms stop after about
    // 20, when the total reaches 0.2 s; rounds of 1 ms stop at the cap of 50, after about 0.05 s.
    for (int round = 0; round < 50 && (round < 3 || total < 0.2); ++round) {
        const auto t0 = Clock::now();
        run();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
    }
    // For example, 5,000,000 bytes with a best round of 0.02 s give 250 MB/s.
    return static_cast<double>(bytes) / best / 1e6;
}

// The forward transform and both buffers are made before timing starts, so the rounds measure the
// inverse alone. The primary index from the forward call has to reach the inverse with the same
// bytes.
double inverseBwtSpeed(const Bytes& data) {
    uint32_t primary = 0;
    const Bytes last = unqbz::writer::forwardBwt(data, primary);
    Bytes out(data.size());
    std::vector<uint32_t> links(data.size() + 64);
    return speed(data.size(), [&] {
        unqbz::inverseBwt(last.data(), static_cast<uint32_t>(last.size()), out.data(), links.data(), primary);
    });
}

void report(const std::string& name, const char* file, size_t bytes, double transform, double bwt) {
    // The last column is the ratio of the two speeds: 600 against 150 MB/s prints 4.0.
    std::printf("%-16s %-28s %10zu %10.1f %10.1f %7.1f\n", name.c_str(), file, bytes, transform, bwt, transform / bwt);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: transforms_bench x86|columns|fixed|image FILE [COUNT|WIDTH]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const Bytes data = readFile(argv[2]);
    Bytes out(data.size());
    double transform = 0;
    std::string name = kind;
    if (kind == "x86") {
        const Bytes coded = unqbz::writer::encodeX86(data);
        transform = speed(data.size(), [&] {
            // The decoder works in place, so each round must start from a fresh copy of the coded
            // bytes; the time of that copy counts in the result.
            out = coded;
            unqbz::decodeX86(out);
        });
        // The comparison is outside the timed rounds and sees the output of the last one. A
        // mismatch ends with status 1 and no result line.
        if (out != data) return 1;
    } else if (kind == "columns") {
        // The encoder and the decoder must get the same count, whether given or chosen from the
        // data.
        const uint32_t count = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : unqbz::writer::chooseColumnCount(data);
        name += " " + std::to_string(count);
        const Bytes coded = unqbz::writer::encodeColumns(data, count);
        transform = speed(data.size(), [&] { unqbz::decodeColumns(coded, out, count); });
        if (out != data) return 1;
    } else if (kind == "fixed") {
        const auto coded = unqbz::writer::encodeFixedLayout(data);
        // The encoder may return no result for this data; then there is nothing to time.
        if (!coded) return 1;
        Bytes scratch(data.size());
        // Coded size as a whole percentage of the original, rounded down: 2 bytes for 3 show as
        // 66%.
        name += " (" + std::to_string(coded->size() * 100 / data.size()) + "% in)";
        transform = speed(data.size(), [&] { unqbz::decodeFixedLayout(*coded, scratch, out); });
        if (out != data) return 1;
    } else if (kind == "image" && argc > 3) {
        const auto width = static_cast<uint32_t>(std::atoi(argv[3]));
        name += " " + std::to_string(width);
        const Bytes coded = unqbz::writer::encodeImage(data, width);
        // The work memory and the predictor are set up once and reused by every round, so their
        // construction is not timed.
        Bytes tables(unqbz::ImagePredictor::kWorkBytes);
        unqbz::ImagePredictor predictor(tables);
        transform = speed(data.size(), [&] { predictor.decodeImage(coded, out, width); });
        if (out != data) return 1;
    } else {
        // An image run without a WIDTH also ends here.
        std::fprintf(stderr, "transforms_bench: unknown kind %s\n", kind.c_str());
        return 2;
    }
    const char* slash = std::strrchr(argv[2], '/');
    report(name, slash ? slash + 1 : argv[2], data.size(), transform, inverseBwtSpeed(data));
    return 0;
}
