// Writes an archive whose small directory decodes into very much memory
// (tests/support/directory_bomb.h), to measure what reading it costs:
//   directory_bomb_bench ARCHIVE COUNT
//   /usr/bin/time -v build/release/unqbz l ARCHIVE   (maximum resident set size)
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/directory_bomb.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: directory_bomb_bench ARCHIVE COUNT\n");
        return 2;
    }
    const auto count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::vector<uint8_t> bytes = unqbz::test::directoryBombArchive(count == 0 ? 1 : count);
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    std::printf("%zu bytes\n", bytes.size());
    return 0;
}
