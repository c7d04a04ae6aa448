// Real files for transform tests: executables of this machine and corpus files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/paths.h"

namespace unqbz::test {

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Executables that exist on this machine: a few from /usr/bin and unqbz itself.
inline std::vector<std::filesystem::path> machineExecutables() {
    std::vector<std::filesystem::path> found;
    for (const char* name : {"/usr/bin/ls", "/usr/bin/bash", "/usr/bin/env", "/usr/bin/cmake"})
        if (std::filesystem::is_regular_file(name)) found.emplace_back(name);
    found.push_back(unqbzBinary());
    return found;
}

}  // namespace unqbz::test
