// Seed files: a few header bytes the fuzz target reads first, then the body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>

inline void writeSeedFile(const std::filesystem::path& path, std::initializer_list<uint8_t> head,
                          std::initializer_list<std::span<const uint8_t>> body) {
    std::ofstream out(path, std::ios::binary);
    for (uint8_t b : head) out.put(static_cast<char>(b));
    for (std::span<const uint8_t> part : body)
        out.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
}
