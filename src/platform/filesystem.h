// File look-ups on the host file system: one name at a time, no changes made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace unqbz::platform {

struct FileInfo {
    bool directory = false;
    uint64_t size = 0;            // 0 for directories
    int64_t lastWriteSeconds = 0; // seconds since 1970, UTC
    uint8_t attributes = 0;       // read-only 1 (no write permission for the owner)
};

// What stands under that name (symbolic links followed), or nothing.
std::optional<FileInfo> lookUp(const std::string& path);

// True when something exists under that name and it is not a directory.
bool isExistingFile(const std::string& path);

}  // namespace unqbz::platform
