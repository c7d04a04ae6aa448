// Writes seeds for fuzz_names: a code page choice, a width, then a name with
// 8-bit characters and a pattern after a zero byte.
#include <string>
#include <vector>

#include "seed_file.h"

// The whole literal, its zero bytes included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::vector<std::string> bodies = {
        bytes("d/caf\xE9 \xFC\x80\x9F.txt\0d/caf?*"),
        bytes("\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.txt\0*?.txt"),
        bytes("\x81\x8D\x8F\x90\x9D\0?????"),
        bytes("plain/ascii name.txt\0*.TXT"),
    };
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string& b = bodies[i];
        std::vector<uint8_t> body(b.begin(), b.end());
        writeSeedFile(std::string(argv[1]) + "/seed" + std::to_string(i),
                      {static_cast<uint8_t>(i), static_cast<uint8_t>(20 + 17 * i)}, {std::span<const uint8_t>(body)});
    }
    return 0;
}
