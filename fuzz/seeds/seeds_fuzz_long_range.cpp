// Writes writer-made step lists for fuzz_long_range into the folder argv[1]:
// later sub-blocks repeat earlier ones and are coded as match records by the
// writer's twin of the history, fed the same steps as the target's history.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "seed_file.h"
#include "writer/transforms/long_range_encoder.h"

namespace {

constexpr uint32_t kRingSizes[] = {64, 4096, 70000, unqbz::LongRangeHistory::kNarrowRingSize};

// Builds the steps and runs them through the twin as the target does.
class Script {
public:
    Script(bool wide, uint32_t ringChoice)
        : config_(static_cast<uint8_t>((wide ? 1 : 0) | (ringChoice << 1))),
          twin_(wide, kRingSizes[ringChoice]),
          block_(1u << 21) {}

    // A sub-block with output bytes; matchLength 0 codes it as it is,
    // otherwise as match records with that minLength (when there is history).
    void subBlock(const std::vector<uint8_t>& bytes, bool audio, uint32_t matchLength = 0, bool aligned = false,
                  bool gap = false) {
        uint8_t op = static_cast<uint8_t>((audio ? 1 : 0) | (gap ? 0x80 : 0));
        std::vector<uint8_t> input = bytes;
        if (matchLength != 0 && !twin_.history().empty()) {
            op |= 4;
            input = twin_.encode(bytes, matchLength, aligned).bytes;
        }
        steps_.push_back(op);
        if ((op & 4) != 0) steps_.push_back(static_cast<uint8_t>((matchLength - 1) | (aligned ? 0x20 : 0)));
        pushLength(input.size());
        steps_.insert(steps_.end(), input.begin(), input.end());
        if (gap) out_ += 3;
        std::memcpy(block_.data() + out_, bytes.data(), bytes.size());
        twin_.noteOutput(block_.data() + out_, static_cast<uint32_t>(bytes.size()), audio ? 1 : 5);
        out_ += static_cast<uint32_t>(bytes.size());
    }
    void blockEnd() {
        steps_.push_back(2);
        twin_.flushPending();
        out_ = 0;
    }
    void add(const std::vector<uint8_t>& bytes) {
        steps_.push_back(3);
        pushLength(bytes.size());
        steps_.insert(steps_.end(), bytes.begin(), bytes.end());
        twin_.history().addToHistory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    void write(const std::filesystem::path& path) {
        twin_.flushPending();
        writeSeedFile(path, {config_}, {steps_});
    }

private:
    void pushLength(size_t n) {
        steps_.push_back(static_cast<uint8_t>(n & 0xFF));
        steps_.push_back(static_cast<uint8_t>(n >> 8));
    }

    uint8_t config_;
    unqbz::writer::LongRangeEncoder twin_;
    std::vector<uint8_t> block_;
    uint32_t out_ = 0;
    std::vector<uint8_t> steps_;
};

std::vector<uint8_t> text(size_t n, uint32_t seed) {
    static const char* words[] = {"long ", "range ", "match ", "ring ", "\n", "history ", "\x03\xC5", "block "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        for (const char* w = words[rng() % 8]; *w && v.size() < n; ++w) v.push_back(static_cast<uint8_t>(*w));
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto a = text(3000, 1), b = text(900, 2), c = text(20000, 3);
    for (bool wide : {false, true}) {
        for (uint32_t ring : {1u, 2u, 3u}) {
            const std::string tag = std::string(wide ? "wide-" : "narrow-") + std::to_string(ring);
            Script s(wide, ring);
            s.subBlock(a, false);
            s.subBlock(b, false);
            s.blockEnd();
            s.subBlock(a, false, 2);
            s.subBlock(c, true, 4, true);
            s.subBlock(c, false, 1, false, true);
            s.blockEnd();
            s.subBlock(b, false, 32, true);
            s.add(c);
            s.subBlock(c, false, 3);
            s.blockEnd();
            s.write(dir / ("repeats-" + tag));
        }
    }
    Script wrap(false, 1);  // many blocks through a ring of 4096 bytes
    for (uint32_t i = 0; i < 12; ++i) {
        wrap.subBlock(text(700 + 150 * i, 10 + i % 3), i % 4 == 3, 2, i % 2 == 0);
        wrap.blockEnd();
    }
    wrap.write(dir / "wraps");
    return 0;
}
