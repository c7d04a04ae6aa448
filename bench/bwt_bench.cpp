// Micro-benchmark: the inverse BWT alone against the plain single walk on the
// same block.
//   bwt_bench [-n BYTES] [-r RUNS] [-s] FILE...
// The files are joined and cut to BYTES (default 32 MiB); the block is sorted
// once with the writer's forward BWT, then each inversion runs RUNS times
// (default 5) and the median is shown. -s skips the plain walk.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/inverse_bwt.h"
#include "platform/large_buffer.h"
#include "writer/codec/bwt.h"

namespace {

using Clock = std::chrono::steady_clock;

// With an even count the two middle values are averaged: 1, 2, 4, 9 give 3. An empty list is not
// allowed; timeRuns() checks for it and main() has at least one run.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times each call of run by itself and returns the median in seconds. With zero runs it never
// calls run and returns 0, which is how -s leaves out the plain walk.
template <class Run>
double timeRuns(int runs, Run run) {
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        run();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return seconds.empty() ? 0 : median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    size_t size = size_t{32} << 20;
    int runs = 5;
    bool skipPlain = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Base 0 lets the size be written in hex, such as 0x100000. An option without its value,
        // as the last argument, falls through and is taken as a file name.
        if (a == "-n" && i + 1 < argc)
            size = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "-r" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "-s")
            skipPlain = true;
        else
            files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: bwt_bench [-n BYTES] [-r RUNS] [-s] FILE...\n");
        return 2;
    }
    std::vector<uint8_t> text;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "bwt_bench: cannot read %s\n", f.c_str());
            return 1;
        }
        text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Further files are not opened once there are enough bytes.
        if (text.size() >= size) break;
    }
    // Too little input is an error rather than a smaller block, so a figure always belongs to the
    // size asked for.
    if (text.size() < size) {
        std::fprintf(stderr, "bwt_bench: only %zu bytes of input\n", text.size());
        return 1;
    }
    text.resize(size);
    const auto n = static_cast<uint32_t>(size);

    // The forward transform sets primary, and both inversions need it together with the last
    // column to restore the text.
    uint32_t primary = 0;
    const std::vector<uint8_t> last = unqbz::writer::forwardBwt(text, primary);

    // The tables come from the decoder's own allocator (huge pages where offered).
    unqbz::platform::LargeBuffer<uint32_t> links(size_t{n} + 64);
    // Both byte buffers have kInverseBwtSlack bytes beyond the text. The block's full size, slack
    // included, is passed to run() as its capacity.
    unqbz::platform::LargeBuffer<uint8_t> block(size_t{n} + unqbz::kInverseBwtSlack);
    unqbz::platform::LargeBuffer<uint8_t> scratch(size_t{n} + unqbz::kInverseBwtSlack);
    unqbz::InverseBwt inverse(n);

    const double plain = timeRuns(skipPlain ? 0 : runs, [&] {
        // The limit decides which link form the plain walk uses, and the report below names the
        // form by the same test.
        if (n <= unqbz::kPackedBwtLimit)
            unqbz::bwt_detail::packedWalk(last.data(), n, scratch.data(), links.data(), primary);
        else
            unqbz::bwt_detail::unpackedWalk(last.data(), n, scratch.data(), links.data(), primary);
    });
    // The check looks at the output of the last plain run, outside the timing. Without a plain run
    // there is nothing to compare.
    if (!skipPlain && !std::equal(text.begin(), text.end(), scratch.data())) {
        std::fprintf(stderr, "bwt_bench: plain walk gave other bytes\n");
        return 1;
    }
    double fast = 0;
    {
        std::vector<double> seconds;
        for (int r = 0; r < runs; ++r) {
            // The last column is copied in again before each run, so every run starts from the
            // same block whatever the one before did to it. The copy is made before the clock
            // starts.
            std::memcpy(block.data(), last.data(), n);
            const auto t0 = Clock::now();
            const int result = inverse.run(block.data(), n, static_cast<uint32_t>(block.size()), scratch.data(), links.data(), primary);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            // Zero means success. The restored text is expected in scratch, and it is checked
            // after each run rather than once at the end.
            if (result != 0 || !std::equal(text.begin(), text.end(), scratch.data())) {
                std::fprintf(stderr, "bwt_bench: inverseBwt gave other bytes\n");
                return 1;
            }
        }
        fast = median(seconds);
    }
    const double mb = n / 1e6;
    std::printf("inverse BWT of %u bytes (%s), median of %d runs\n", n,
                n <= unqbz::kPackedBwtLimit ? "packed links" : "plain walk on unpacked links", runs);
    // When the plain walk is skipped its time is 0, so this line and the ratio below are left out
    // instead of dividing by or comparing with zero.
    if (!skipPlain) std::printf("  plain single walk  %8.1f ms %8.1f MB/s\n", plain * 1e3, mb / plain);
    std::printf("  inverseBwt         %8.1f ms %8.1f MB/s", fast * 1e3, mb / fast);
    // The ratio is plain time over fast time: 400 ms against 100 ms prints 4.00x.
    if (!skipPlain) std::printf("  %5.2fx", plain / fast);
    std::printf("\n");
    return 0;
}
