// Micro-benchmark: the post-BWT symbol decoder alone, block by block.
//   post_bwt_bench [-b BYTES] [-r RUNS] [--baseline] FILE...
// The files are joined and cut into blocks of BYTES (default 1 MiB); each
// block is sorted and coded once with the writer's twins, then all blocks are
// decoded RUNS times (default 5) and the median pass is shown. --baseline
// times the loop's baseline form where the processor would run the wide one.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/post_bwt.h"
#include "entropy/range_decoder.h"
#include "stream/stream.h"
#include "writer/codec/bwt.h"
#include "writer/codec/post_bwt_encoder.h"

int main(int argc, char** argv) {
    size_t blockBytes = size_t{1} << 20;
    int runs = 5;
    // Starts with the form chosen for this processor; --baseline replaces it wherever it stands
    // among the arguments.
    auto form = unqbz::post_bwt::chosenLoopForm();
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-b" && i + 1 < argc)
            blockBytes = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "-r" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--baseline")
            form = unqbz::post_bwt::LoopForm::baseline;
        else
            files.push_back(a);
    }
    // Zero is refused because the cutting loop advances by blockBytes and would never end. Blocks
    // above the decoder's own limit are refused too.
    if (files.empty() || blockBytes == 0 || blockBytes > unqbz::post_bwt::kMaxBlockLength) {
        std::fprintf(stderr, "usage: post_bwt_bench [-b BYTES] [-r RUNS] [--baseline] FILE...\n");
        return 2;
    }
    std::vector<uint8_t> text;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "post_bwt_bench: cannot read %s\n", f.c_str());
            return 1;
        }
        text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    struct Block {
        // The sorted column is kept as the expected output, since the symbol decoder stops there
        // and doesn't undo the sort.
        std::vector<uint8_t> last;
        std::vector<uint8_t> payload;
    };
    std::vector<Block> blocks;
    for (size_t at = 0; at < text.size(); at += blockBytes) {
        const size_t n = std::min(blockBytes, text.size() - at);
        Block b;
        // The forward transform has to report this index, but nothing here inverts the sort, so it
        // is dropped after each block.
        uint32_t primary = 0;
        b.last = unqbz::writer::forwardBwt(std::span<const uint8_t>(text.data() + at, n), primary);
        b.payload = unqbz::writer::encodePostBwt(b.last);
        blocks.push_back(std::move(b));
    }

    unqbz::PostBwtDecoder decoder;
    // Sized for a full block; a shorter last block fills just the front. With 2.5 MiB of text and
    // the default size, the third block uses 512 KiB of it.
    std::vector<uint8_t> out(blockBytes);
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        // A pass times all blocks together, including the set-up of the streams and the comparison
        // of each block, so very small blocks show more of that overhead.
        const auto t0 = std::chrono::steady_clock::now();
        for (const Block& b : blocks) {
            const auto n = static_cast<uint32_t>(b.last.size());
            // The stream, the range coder and the bit reader hold positions in one payload and are
            // built anew for each block. The symbol decoder is kept across blocks and passes, so
            // its construction is not timed.
            unqbz::MemoryStream stream;
            stream.attach(b.payload.data(), b.payload.size());
            unqbz::RangeDecoder coder;
            // The range coder has to be started on the stream before decodeSymbols() draws symbols
            // from it.
            coder.startDecoding(stream);
            unqbz::DirectionalBitReader bits;
            // The bit reader is attached to the same payload as the range coder: one block's coded
            // data serves both.
            bits.attach(b.payload.data(), b.payload.size(), true);
            // The result must be exactly n symbols. The length test comes first, so a failed
            // decode is rejected without comparing bytes.
            if (decoder.decodeSymbols(out.data(), n, coder, bits, form) != n ||
                !std::equal(b.last.begin(), b.last.end(), out.begin())) {
                std::fprintf(stderr, "post_bwt_bench: a block decoded wrongly\n");
                return 1;
            }
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // The upper middle value for an even number of runs: 4 passes give the third fastest. There is
    // at least one, as runs is never below 1.
    const double median = seconds[seconds.size() / 2];
    size_t payloadBytes = 0;
    for (const Block& b : blocks) payloadBytes += b.payload.size();
    std::printf("post-BWT decoding of %zu bytes in %zu blocks (%zu payload bytes), %s form, median of %d runs\n",
                text.size(), blocks.size(), payloadBytes,
                form == unqbz::post_bwt::LoopForm::wide ? "wide" : "baseline", runs);
    // The rate is based on the joined text's size, not on the payload: 10,000,000 bytes in 50 ms
    // are 200 MB/s.
    std::printf("  %8.1f ms %8.1f MB/s\n", median * 1e3, text.size() / 1e6 / median);
    return 0;
}
