// Writes step lists for fuzz_roundtrip into the folder argv[1]: blocks of
// every sub-block type at every model level, with ring references,
// long-range matches, block LZP and stored payloads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_samples.h"
#include "seed_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one step list: the configuration byte first, then the steps in the order of the calls.
// Each call appends its bytes at once and returns the object, so a whole list can be written as
// one chain.
class Steps {
public:
    explicit Steps(uint8_t config) { out_.push_back(config); }
    // op: kind and flag bits as the target reads them.
    Steps& sub(uint8_t op, const Bytes& bytes, uint8_t parameter = 0, uint8_t ringIndex = 0, uint16_t prefix = 0,
               uint8_t minLength = 0) {
        // The low four bits are the kind. Flag 0x10 adds the ring fields and 0x20 the minimum
        // length, while 0x40 adds no bytes. The optional fields must keep this order, as nothing
        // in the list marks which of them are there.
        const uint32_t kind = op & 15;
        out_.push_back(op);
        if ((op & 0x10) != 0) out_.insert(out_.end(), {ringIndex, static_cast<uint8_t>(prefix), static_cast<uint8_t>(prefix >> 8)});
        if ((op & 0x20) != 0) out_.push_back(minLength);
        // Only these kinds carry a parameter byte; for others the argument is dropped.
        if (kind == 3 || kind == 4 || kind == 10 || kind == 12) out_.push_back(parameter);
        // The length has two bytes, so longer input is cut to 65535 bytes to keep length and data
        // in agreement.
        const size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
        out_.push_back(static_cast<uint8_t>(n));
        out_.push_back(static_cast<uint8_t>(n >> 8));
        out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return *this;
    }
    Steps& end(uint8_t flags) {
        out_.push_back(13);
        out_.push_back(flags);
        return *this;
    }
    const Bytes& bytes() const { return out_; }

private:
    Bytes out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    using namespace archive_samples;
    const Bytes a = words(1500, 1), b = words(600, 2);
    Bytes fixed = records(13, 1500);
    fixed.insert(fixed.end(), 3000, 0);
    for (uint8_t level = 0; level < 3; ++level) {
        // Level in the low two bits, method above them: level 1 with method 5 gives 21.
        const auto config = [&](uint8_t method) { return static_cast<uint8_t>(level | (method << 2)); };
        const std::string tag = "-" + std::to_string(level);
        writeSeedFile(dir / ("kinds" + tag), {},
                      {Steps(config(0)).sub(0, a).sub(0x11, b, 0, 0, 20).sub(2, a).end(0x41).sub(2, b).end(1)
                           .sub(1, b).sub(0x12, a, 0, 0, 100).end(2 | (3 << 2)).bytes()});
        writeSeedFile(dir / ("text" + tag), {}, {Steps(config(2)).sub(3, prose(), 0xFF).sub(3, a, 0x44).end(3).bytes()});
        Steps audio(config(0));
        // The shift binds tighter than the ors, so format 3 gives 3 | 60 | 0x80, which is 0xBF.
        for (uint8_t format = 0; format < 4; ++format)
            audio.sub(4, tone(3001 + format, format % 2 != 0), static_cast<uint8_t>(format | (format * 5) << 2 | 0x80));
        writeSeedFile(dir / ("audio" + tag), {}, {audio.end(3).bytes()});
        writeSeedFile(dir / ("record" + tag), {}, {Steps(config(0)).sub(5, triples(12000)).sub(6, triples(9000)).end(3).bytes()});
        writeSeedFile(dir / ("x86" + tag), {},
                      {Steps(config(5)).sub(7, code(6000)).sub(8, code(3000)).sub(9, triples(6000)).end(3).bytes()});
        writeSeedFile(dir / ("columns" + tag), {},
                      {Steps(config(0)).sub(10, records(7, 300), 7).sub(10, b, 0).sub(11, fixed).end(3).bytes()});
        // The parameter is one less than picture's first argument: 39 for 40, 16 for 17.
        writeSeedFile(dir / ("image" + tag), {}, {Steps(config(0)).sub(12, picture(40, 30), 39).sub(12, picture(17, 9), 16).end(3).bytes()});
        // Level 0 gets no such seed. The later blocks reuse a and b so that there is something to
        // match. In 0x2A, kind 10 with flag 0x20, the minimum length 7 comes before the parameter
        // 0.
        if (level != 0)
            writeSeedFile(dir / ("longrange" + tag), {},
                          {Steps(config(0)).sub(1, a).sub(2, b).end(3).sub(0x21, b, 0, 0, 0, 1).sub(0, a).sub(0x62, a, 0, 0, 0, 3)
                               .end(3).sub(0x61, words(2000, 3), 0, 0, 0, 1).sub(0x2A, a, 0, 0, 0, 7).end(3).bytes()});
    }
    return 0;
}
