// Speed of the record and delta filters (decoding) on data of their kind,
// beside the inverse BWT of the same bytes as one block.
//   filter_bench [-t SECONDS] FILE...
// Each file (at most its first 3 MiB, a block of the default size) and two
// generated record tables are measured at model levels 0, 1 and 2; the time
// shown is the best of repeated runs over SECONDS (default 1) per figure.
// MB = 10^6 bytes of output.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/inverse_bwt.h"
#include "transforms/record_filter.h"
#include "writer/codec/bwt.h"
#include "writer/transforms/record_filter_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBlockBytes = 3 << 20;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "filter_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records of `width` bytes: a counter, a slowly moving measurement, a few
// flag bytes and padding, as in exported tables.
Bytes recordTable(uint32_t width, size_t size) {
    Bytes out;
    uint32_t seed = 12345;
    for (uint32_t i = 0; out.size() < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        const auto value = static_cast<int32_t>(20000 * std::sin(i / 40.0)) + static_cast<int32_t>((seed >> 16) % 7);
        for (uint32_t k = 0; k < width && out.size() < size; ++k) {
            uint8_t b;
            if (k < 4) b = static_cast<uint8_t>(i >> (8 * k));
            else if (k < 8) b = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * (k - 4)));
            else if (k < 10) b = static_cast<uint8_t>((i / 97 + k) & 3);
            else b = static_cast<uint8_t>(' ' + k);
            out.push_back(b);
        }
    }
    return out;
}

double bestSeconds(const std::function<void()>& run, double budget) {
    double best = 1e30, spent = 0;
    int runs = 0;
    while (runs < 3 || spent < budget) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
        spent += s;
        ++runs;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double budget = 1.0;
    struct Input {
        std::string name;
        Bytes bytes;
    };
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-t" && i + 1 < argc) {
            budget = std::atof(argv[++i]);
            continue;
        }
        Bytes bytes = readFile(arg);
        if (bytes.size() > kBlockBytes) bytes.resize(kBlockBytes);
        inputs.push_back({arg.substr(arg.rfind('/') + 1), std::move(bytes)});
    }
    inputs.push_back({"table w=6", recordTable(6, 1 << 20)});
    inputs.push_back({"table w=37", recordTable(37, 1 << 20)});

    std::printf("%-14s %5s %9s %6s %11s %11s\n", "input", "level", "bytes", "report", "filter MB/s", "invBWT MB/s");
    std::vector<uint32_t> scratch(kBlockBytes + 64);
    for (const Input& input : inputs) {
        const auto n = static_cast<uint32_t>(input.bytes.size());
        uint32_t primary = 0;
        const Bytes last = unqbz::writer::forwardBwt(input.bytes, primary);
        std::vector<uint32_t> links(n + 64);
        Bytes restored(n);
        const double bwt = bestSeconds([&] { unqbz::inverseBwt(last.data(), n, restored.data(), links.data(), primary); },
                                       budget);
        if (restored != input.bytes) {
            std::fprintf(stderr, "filter_bench: inverse BWT differs on %s\n", input.name.c_str());
            return 1;
        }
        for (uint32_t level = 0; level <= 2; ++level) {
            const unqbz::writer::FilterEncoding encoding = unqbz::writer::encodeFilterStage(input.bytes, level);
            if (!encoding.complete) {
                std::printf("%-14s %5u %9u %6s %11s %11.1f\n", input.name.c_str(), level, n, "gives up", "-",
                            n / bwt / 1e6);
                continue;
            }
            auto span = std::span<uint8_t>(reinterpret_cast<uint8_t*>(scratch.data()), scratch.size() * 4);
            const std::unique_ptr<unqbz::BlockFilter> filter = unqbz::makeBlockFilter(level, span);
            Bytes out(n);
            const double s = bestSeconds([&] { filter->decodeFiltered(encoding.coded.data(), n, out.data()); }, budget);
            if (out != input.bytes) {
                std::fprintf(stderr, "filter_bench: level %u differs on %s\n", level, input.name.c_str());
                return 1;
            }
            std::printf("%-14s %5u %9u %6u %11.1f %11.1f\n", input.name.c_str(), level, n,
                        static_cast<unsigned>(encoding.report), n / s / 1e6, n / bwt / 1e6);
        }
    }
    return 0;
}
