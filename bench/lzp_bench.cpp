// Micro-benchmark: the LZP decoders alone, block by block.
//   lzp_bench [-b BYTES] [-r RUNS] FILE...
// The files are joined and cut into blocks of BYTES (default 3 MiB, the
// largest block at block size code 4); each block is coded once by the
// writer's twins, then all blocks are decoded RUNS times (default 5) by the
// block-level hashed decoder (one default pass, as lzpMode 1) and by the
// sub-block byte decoder, and the median pass is shown.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/lzp.h"
#include "platform/large_buffer.h"
#include "writer/codec/lzp_encoder.h"

namespace {

// Runs decode, a full pass over all blocks, the given number of times. The first pass that returns
// false ends the measurement with -1, a value no real time can have, and main() turns that into an
// error.
template <class Decode>
double medianPass(int runs, Decode decode) {
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!decode()) return -1;
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // For an even number of runs this is the upper of the two middle times. At least one run is
    // needed, which the option parsing ensures.
    return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t blockBytes = size_t{3} << 20;
    int runs = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-b" && i + 1 < argc)
            blockBytes = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "-r" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(a);
    }
    // A block size of zero would keep the cutting loop below from advancing; the upper bound is 32
    // MiB.
    if (files.empty() || blockBytes == 0 || blockBytes > (size_t{1} << 25)) {
        std::fprintf(stderr, "usage: lzp_bench [-b BYTES] [-r RUNS] FILE...\n");
        return 2;
    }
    std::vector<uint8_t> text;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "lzp_bench: cannot read %s\n", f.c_str());
            return 1;
        }
        text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Tables and buffers are sized for at least 0xFFFFF = 1,048,575 bytes, even with smaller
    // blocks: -b 65536 still gives 1,048,575, while the default 3 MiB gives 3,145,728.
    const auto maxBlock = static_cast<uint32_t>(std::max<size_t>(blockBytes, 0xFFFFF));
    // The encoder's table bits come from the same maxBlock that the hashed decoder is built with.
    // Both sides have to agree on it, or the decoder would look up other positions than the
    // encoder did.
    const uint32_t bits = unqbz::HashedLzpDecoder::tableBits(maxBlock);
    struct Block {
        // A view into the joined text, not a copy, so the text must not be changed or resized
        // while the blocks are in use.
        std::span<const uint8_t> data;
        std::vector<uint8_t> hashed;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
    // The last block may be shorter: 7 MiB cut at 3 MiB gives blocks of 3, 3 and 1 MiB.
    for (size_t at = 0; at < text.size(); at += blockBytes) {
        Block b;
        b.data = std::span<const uint8_t>(text.data() + at, std::min(blockBytes, text.size() - at));
        b.hashed = unqbz::writer::encodeHashedLzp(b.data, bits);
        b.bytes = unqbz::writer::encodeLzpBytes(b.data);
        blocks.push_back(std::move(b));
    }

    // Both decoders use this one table. That works here because all hashed passes are finished
    // before the first byte pass starts, so the two never take turns on it.
    unqbz::platform::LargeBuffer<uint32_t> table(size_t{maxBlock} + 64);
    unqbz::platform::LargeBuffer<uint8_t> out(size_t{maxBlock} + 4160);
    unqbz::HashedLzpDecoder hashed(table, maxBlock);
    unqbz::LzpDecoder bytes(table);
    const auto capacity = static_cast<uint32_t>(out.size());
    // The comparison with the source is inside the timed pass, so the figure includes it as well
    // as the decoding. The byte decoder is measured in the same way, which keeps the two
    // comparable.
    const double tHashed = medianPass(runs, [&] {
        for (const Block& b : blocks) {
            const int64_t m =
                hashed.decodeHashed(b.hashed.data(), static_cast<uint32_t>(b.hashed.size()), out.data(), capacity);
            // The length is tested first, so the bytes are compared only when the decoder reports
            // exactly the block's size. A negative result fails the same test.
            if (m != static_cast<int64_t>(b.data.size()) || !std::equal(b.data.begin(), b.data.end(), out.data()))
                return false;
        }
        return true;
    });
    const double tBytes = medianPass(runs, [&] {
        for (const Block& b : blocks) {
            const int64_t m =
                bytes.decodeBytes(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), out.data(), capacity);
            if (m != static_cast<int64_t>(b.data.size()) || !std::equal(b.data.begin(), b.data.end(), out.data()))
                return false;
        }
        return true;
    });
    if (tHashed < 0 || tBytes < 0) {
        std::fprintf(stderr, "lzp_bench: a block decoded wrongly\n");
        return 1;
    }
    // The coded sizes are summed to show what each coding saves; the rates below divide the
    // decoded size by the time, so both methods are measured against the same 10^6-byte unit.
    size_t hashedBytes = 0, byteBytes = 0;
    for (const Block& b : blocks) {
        hashedBytes += b.hashed.size();
        byteBytes += b.bytes.size();
    }
    const double mb = text.size() / 1e6;
    std::printf("LZP decoding of %zu bytes in %zu blocks, median of %d runs\n", text.size(), blocks.size(), runs);
    std::printf("  hashed (block level, %zu coded bytes)  %8.1f ms %8.1f MB/s\n", hashedBytes, tHashed * 1e3,
                mb / tHashed);
    std::printf("  bytes (sub-block, %zu coded bytes)     %8.1f ms %8.1f MB/s\n", byteBytes, tBytes * 1e3,
                mb / tBytes);
    return 0;
}
