// The file-system calls extraction needs, on POSIX: lookups, directories,
// removal, renaming, times and permissions, and the temporary file that
// stands in for an existing file until its replacement is complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A temporary file that stands in for an existing file beside it until its
// replacement is complete. While it lives it is registered where a fatal
// signal's handler finds it (removePendingTemporaries). Any number may exist
// at once, in any threads; the first few are registered.
class TemporaryFile {
public:
    // Creates an empty file next to target under a fresh name, with the mode
    // a new file would get. Nothing when the directory refuses it.
    static std::optional<TemporaryFile> createBeside(const std::string& target);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    const std::string& name() const { return name_; }
    // Renames the file over target (removing it instead when that fails);
    // true when it took the target's place. Either way it is done with.
    bool commit(const std::string& target) noexcept;
    // Removes the file, unless it is done with already.
    void discard() noexcept;

private:
    static constexpr size_t kNoSlot = static_cast<size_t>(-1);
    TemporaryFile(std::string name, size_t slot) : name_(std::move(name)), slot_(slot) {}
    void unregister() noexcept;

    std::string name_;
    size_t slot_;    // its registration, or kNoSlot
    bool done_ = false;
};

// Removes every registered temporary file. Async-signal-safe (it uses only
// unlink on fixed buffers); for the signal handlers.
void removePendingTemporaries() noexcept;

}  // namespace unqbz::platform
