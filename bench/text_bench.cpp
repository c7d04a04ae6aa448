// Speed of the text transform on the corpus's text files, next to the inverse
// BWT of the same coded text (the stage that runs before it in a block).
//   text_bench CORPUS_DIR [RUNS]
// For each file: the flags the writer chooses and, for the files without the
// line-break step, those flags with it; MB/s of decoded output (10^6 bytes).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/inverse_bwt.h"
#include "transforms/text_transform.h"
#include "writer/codec/bwt.h"
#include "writer/transforms/text_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A file that can't be opened gives an empty vector rather than an error; main() skips empty
// texts, so a corpus lacking some of the files still works.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Best of runs, in seconds.
template <typename F>
double bestOf(int runs, F&& f) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Codes the text once with the given flags, then times the transform and the inverse BWT on the
// same coded text and prints one line with both rates.
void measure(const std::string& name, const std::vector<uint8_t>& text, uint32_t flags, int runs) {
    const auto encoding = unqbz::writer::encodeText(text, flags);
    // The encoder may return nothing for a text and its flags; no line is then printed for them.
    if (!encoding) return;
    const std::vector<uint8_t>& input = encoding->input;
    // The side data is reversed once, outside the timing, into memory that stays alive while the
    // readers use it.
    const std::vector<uint8_t> sideMemory(encoding->side.rbegin(), encoding->side.rend());
    // The output has exactly the size of the text, while the two working areas get four times that
    // plus 64 bytes: 1000 bytes of text give 4064 each.
    std::vector<uint8_t> dst(text.size()), a(4 * text.size() + 64), b(4 * text.size() + 64);
    unqbz::TextTransform transform;
    int64_t produced = 0;
    const double textSeconds = bestOf(runs, [&] {
        // Each run needs a new reader, because decoding uses up the side bits. The flags passed to
        // decodeText() must be those the text was coded with.
        unqbz::DirectionalBitReader side;
        side.attach(sideMemory.data(), sideMemory.size(), true);
        produced = transform.decodeText(input, dst, flags, a, b, side);
    });
    // Checks the result of the last run. A mismatch ends the whole program, so no rate is printed
    // for wrong output.
    if (produced != static_cast<int64_t>(text.size()) || !std::equal(dst.begin(), dst.end(), text.begin())) {
        std::fprintf(stderr, "%s: flags %06x do not round-trip\n", name.c_str(), flags);
        std::exit(1);
    }
    uint32_t primary = 0;
    // The sort works on the coded text, as that is what the inverse BWT restores ahead of the text
    // transform.
    const std::vector<uint8_t> sorted = unqbz::writer::forwardBwt(input, primary);
    std::vector<uint8_t> unsorted(input.size());
    std::vector<uint32_t> links(input.size() + 64);
    const double bwtSeconds = bestOf(runs, [&] {
        unqbz::inverseBwt(sorted.data(), static_cast<uint32_t>(sorted.size()), unsorted.data(), links.data(), primary);
    });
    // Both rates divide the decoded size, not the coded one, so the columns compare directly. With
    // 150,000 bytes of text coded into 100,000, an inverse BWT of 1 ms shows as 150 MB/s, not 100.
    std::printf("%-14s %06x %9zu %9zu %10.1f %10.1f\n", name.c_str(), flags, input.size(), text.size(),
                static_cast<double>(text.size()) / textSeconds / 1e6, static_cast<double>(text.size()) / bwtSeconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: text_bench CORPUS_DIR [RUNS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Twenty runs unless told otherwise. A number below 1, or text that atoi() reads as 0, becomes
    // 1 so that there is a time to show.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::printf("%-14s %6s %9s %9s %10s %10s\n", "file", "flags", "coded", "bytes", "text MB/s", "iBWT MB/s");
    for (const char* name : {"alice29.txt", "asyoulik.txt", "cp.html", "fields.c", "grammar.lsp", "lcet10.txt",
                             "plrabn12.txt", "xargs.1"}) {
        const std::vector<uint8_t> text = readFile(dir + "/" + name);
        if (text.empty()) continue;
        const uint32_t flags = unqbz::writer::chooseTextFlags(text, name);
        measure(name, text, flags, runs);
        // The second measurement needs the line-break flag to be absent and at least one of the
        // bits 0x10 and 0x20 to be set: flags 0x10 give two lines, flags 0 give one.
        if ((flags & unqbz::TextTransform::kLineBreaks) == 0 && (flags & 0x30) != 0)
            measure(name, text, flags | unqbz::TextTransform::kLineBreaks, runs);
    }
    std::printf("(MB = 10^6 bytes of decoded output; best of %d runs; iBWT: the inverse BWT of the coded text)\n", runs);
    return 0;
}
