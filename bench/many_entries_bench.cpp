// Writes the archives of bench/many_entries.sh: COUNT tiny entries in folders
// of PER_FOLDER, made with the writer.
//   many_entries_bench ARCHIVE COUNT [PER_FOLDER]
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/many_entries.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: many_entries_bench ARCHIVE COUNT [PER_FOLDER]\n");
        return 2;
    }
    const auto count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto perFolder = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1000u;
    const std::vector<uint8_t> bytes = unqbz::test::manyEntriesArchive(count, perFolder == 0 ? 1 : perFolder);
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    return 0;
}
