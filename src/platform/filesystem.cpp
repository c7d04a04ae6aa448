/*
 * Boils one stat call down to the few facts callers need, and turns a failure of whatever kind
 * into an empty result.
 */
#include "platform/filesystem.h"

#include <sys/stat.h>

namespace unqbz::platform {

std::optional<FileInfo> lookUp(const std::string& path) {
    if (path.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileInfo info;
    info.directory = S_ISDIR(st.st_mode);
    info.size = info.directory ? 0 : static_cast<uint64_t>(st.st_size);
    info.lastWriteSeconds = static_cast<int64_t>(st.st_mtime);
    // Mode 0444 gives 1 and 0644 gives 0; group and other bits do not count.
    info.attributes = (st.st_mode & S_IWUSR) ? 0 : 1;
    return info;
}

bool isExistingFile(const std::string& path) {
    auto info = lookUp(path);
    return info && !info->directory;
}

}  // namespace unqbz::platform
