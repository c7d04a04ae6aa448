// The file-system calls extraction needs, on POSIX: lookups, directories,
// removal, renaming, times and permissions, and the temporary file that
// stands in for an existing file until its replacement is complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace unqbz::platform {

// True when a directory of that name exists (symbolic links followed).
bool isDirectory(const std::string& path);
// True when something that is not a directory exists under that name; a
// symbolic link counts as such, whatever it points to (it is never followed).
bool isFile(const std::string& path);
// True when the name itself is a symbolic link (it is not followed).
bool isSymbolicLink(const std::string& path);
// Creates one directory level; true on success.
bool makeDirectory(const std::string& path);
bool removeFile(const std::string& path);
// Atomically puts `from` in place of `to` (both in one directory).
bool renameFile(const std::string& from, const std::string& to);
// Sets the last-write time (seconds and nanoseconds since 1970, UTC) without
// touching the access time; false when the file cannot be reached.
bool setLastWriteTime(const std::string& path, int64_t seconds, uint32_t nanoseconds = 0);
// Read-only: clears every write permission bit.
bool clearWriteBits(const std::string& path);
// True when an existing file of that name may be replaced: its directory
// accepts new names and (for a sticky directory) we own the file or folder.
bool canReplace(const std::string& path);

// The longest name of one folder entry, and the longest path in bytes, that
// the file system takes below a folder (NAME_MAX and PATH_MAX - 1 when it
// does not tell).
struct NameLimits {
    size_t component;
    size_t path;
};
NameLimits nameLimits(const std::string& folder);

// Temporary files are named kTemporaryPrefix and six letters or digits (a
// hidden name, never reused while it exists). One left behind by a run that
// was killed can be told by that name; nothing reads or removes it later.
inline constexpr std::string_view kTemporaryPrefix = ".unqbz-";

// Creates an empty file next to `target` under a fresh name, with the mode a
// new file would get, and registers it as the pending temporary file (see
// below). Returns its name, or nothing when the directory refuses it.
std::optional<std::string> createTemporaryBeside(const std::string& target);

// The pending temporary file: at most one at a time. A signal handler may call
// removePendingTemporary() at any moment; it uses only async-signal-safe calls
// on a fixed buffer. releasePendingTemporary() forgets the file (after it was
// commitPendingTemporary() renames it over `target` (removing it instead when
// that fails) and forgets it; discardPendingTemporary() removes and forgets it.
void removePendingTemporary() noexcept;
bool commitPendingTemporary(const std::string& target) noexcept;
void discardPendingTemporary() noexcept;

}  // namespace unqbz::platform
