#include "platform/file_output.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace unqbz::platform {

namespace {

// The one temporary file that may need removing from a signal handler. This is
// process-wide by necessity: a handler has no other way to find it.
constexpr size_t pendingCapacity = 4096;
char pendingPath[pendingCapacity];
volatile std::sig_atomic_t pendingSet = 0;

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// Keeps the signals whose handlers remove the pending file away while the
// file and its flag change together.
class InterruptBlock {
public:
    InterruptBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGQUIT);
        sigaddset(&set, SIGPIPE);
        sigaddset(&set, SIGXFSZ);
        sigaddset(&set, SIGXCPU);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~InterruptBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isSymbolicLink(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool setLastWriteTime(const std::string& path, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool clearWriteBits(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return ::chmod(path.c_str(), st.st_mode & 07555) == 0;
}

bool canReplace(const std::string& path) {
    std::string dir = directoryOf(path);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    struct stat dirStat, fileStat;
    if (::stat(dir.c_str(), &dirStat) != 0 || ::lstat(path.c_str(), &fileStat) != 0) return false;
    if ((dirStat.st_mode & S_ISVTX) == 0) return true;
    uid_t me = ::geteuid();
    return me == 0 || fileStat.st_uid == me || dirStat.st_uid == me;
}

NameLimits nameLimits(const std::string& folder) {
    NameLimits limits{NAME_MAX, PATH_MAX - 1};
    const long component = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (component > 0) limits.component = static_cast<size_t>(component);
    const long path = ::pathconf(folder.c_str(), _PC_PATH_MAX);
    if (path > 1) limits.path = static_cast<size_t>(path - 1);
    return limits;
}

std::optional<std::string> createTemporaryBeside(const std::string& target) {
    std::string dir = directoryOf(target);
    std::string pattern = (dir == "/" ? std::string() : dir) + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
    if (pattern.size() >= pendingCapacity) return std::nullopt;
    InterruptBlock block;
    if (pendingSet) {
        ::unlink(pendingPath);
        pendingSet = 0;
    }
    std::memcpy(pendingPath, pattern.c_str(), pattern.size() + 1);
    int fd = ::mkstemp(pendingPath);
    if (fd < 0) return std::nullopt;
    ::fchmod(fd, newFileMode());
    ::close(fd);
    pendingSet = 1;
    return std::string(pendingPath);
}

void removePendingTemporary() noexcept {
    if (pendingSet) {
        ::unlink(pendingPath);
        pendingSet = 0;
    }
}

bool commitPendingTemporary(const std::string& target) noexcept {
    InterruptBlock block;
    if (!pendingSet) return false;
    bool moved = ::rename(pendingPath, target.c_str()) == 0;
    if (!moved) ::unlink(pendingPath);
    pendingSet = 0;
    return moved;
}

void discardPendingTemporary() noexcept {
    InterruptBlock block;
    removePendingTemporary();
}

}  // namespace unqbz::platform
