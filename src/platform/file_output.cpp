/*
 * Wraps the POSIX file calls and manages temporary files that reach their final name by rename.
 * createBeside makes an empty file in the target's directory and enters its path in a process-wide
 * slot table; commit renames it to the target, discard removes it, and both free the slot.
 * removePendingTemporaries unlinks what is still registered. The steps that change file and slot
 * together run under InterruptBlock, which holds back the listed signals on the calling thread.
 */
#include "platform/file_output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace unqbz::platform {

namespace {

// The temporary files a signal handler may have to remove. Process-wide by
// necessity: a handler has no other way to find them. A slot is taken by
// moving its state from free to taken; its path is written before the state
// says the path may be removed, so a handler never sees half a path.
enum SlotState : int { slotFree = 0, slotTaken = 1, slotRegistered = 2 };
constexpr size_t kSlots = 16;
constexpr size_t kPathCapacity = 4096;
// The path is a fixed array because a signal handler must not touch memory that could be
// reallocated or freed under it.
struct Slot {
    std::atomic<int> state{slotFree};
    char path[kPathCapacity];
};
Slot slots[kSlots];
// An atomic built on a lock could deadlock if the handler interrupted the thread holding it.
static_assert(std::atomic<int>::is_always_lock_free, "handlers read the states");

size_t claimSlot() {
    for (size_t i = 0; i < kSlots; ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the state found.
        int expected = slotFree;
        if (slots[i].state.compare_exchange_strong(expected, slotTaken)) return i;
    }
    // With all 16 slots in use the result is the largest size_t, which is no valid index.
    return static_cast<size_t>(-1);
}

// Six letters or digits, from the kernel's random source (or, should that
// fail, the clock and a counter: names are checked for use anyway).
std::string randomLetters() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint32_t> counter{0};
    uint8_t bytes[6];
    // GRND_NONBLOCK makes the call fail instead of waiting for the random source; a short read
    // also takes the fallback.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The process id separates processes, and the counter separates calls that read the same
        // time.
        uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^
                     (uint64_t{counter.fetch_add(1)} * 0x9E3779B97F4A7C15u);
        for (uint8_t& b : bytes) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            // The top byte is used because the low bits of such a multiply-and-add sequence repeat
            // after short periods.
            b = static_cast<uint8_t>(x >> 56);
        }
    }
    std::string letters;
    // The subtraction leaves out the terminator, giving 62 characters: byte 200 gives 200 % 62 =
    // 14, the letter O.
    for (uint8_t b : bytes) letters += kAlphabet[b % (sizeof kAlphabet - 1)];
    return letters;
}

std::string directoryOf(const std::string& path) {
    // "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result is never empty for these
    // forms.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    // Restores the earlier mask rather than unblocking, so signals the caller had blocked stay
    // blocked. One that arrived meanwhile is delivered now.
    ~InterruptBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;

private:
    sigset_t saved_;
};

}  // namespace

bool isDirectory(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a directory counts as a directory.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so any symbolic link counts as a file, even a dangling one.
    // A link to a directory satisfies both isFile and isDirectory.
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
    // Leaves the access time as it is; only the second element, the modification time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool clearWriteBits(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // The mask drops the three write bits and keeps the rest: 0644 becomes 0444.
    return ::chmod(path.c_str(), st.st_mode & 07555) == 0;
}

bool canReplace(const std::string& path) {
    std::string dir = directoryOf(path);
    // Replacing a name changes the directory, so its permissions decide, not the write bits of the
    // file.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    struct stat dirStat, fileStat;
    if (::stat(dir.c_str(), &dirStat) != 0 || ::lstat(path.c_str(), &fileStat) != 0) return false;
    // In a sticky directory, such as a shared temporary one, only root, the file's owner or the
    // directory's owner may replace the name.
    if ((dirStat.st_mode & S_ISVTX) == 0) return true;
    uid_t me = ::geteuid();
    return me == 0 || fileStat.st_uid == me || dirStat.st_uid == me;
}

NameLimits nameLimits(const std::string& folder) {
    // PATH_MAX counts the terminator, hence the 1 taken off here and below. pathconf returns -1
    // both for an error and for no limit, and then these defaults stay.
    NameLimits limits{NAME_MAX, PATH_MAX - 1};
    const long component = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (component > 0) limits.component = static_cast<size_t>(component);
    const long path = ::pathconf(folder.c_str(), _PC_PATH_MAX);
    if (path > 1) limits.path = static_cast<size_t>(path - 1);
    return limits;
}

std::optional<TemporaryFile> TemporaryFile::createBeside(const std::string& target) {
    const std::string dir = directoryOf(target);
    // For the root the directory part is left empty, so that the path does not start with two
    // slashes.
    const std::string stem = (dir == "/" ? std::string() : dir) + "/" + std::string(kTemporaryPrefix);
    // Six letters and a terminator must fit in a slot's path: the longest stem allowed is 4089,
    // and 4089 + 6 + 1 = 4096.
    if (stem.size() + 6 >= kPathCapacity) return std::nullopt;
    // The file and its registration come and go together as far as the
    // signals that remove it are concerned.
    InterruptBlock block;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = stem + randomLetters();
        // The mode a new file gets: the kernel applies the process's umask.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a name already in use is worth another try; O_EXCL makes sure that an existing
            // file is never taken over.
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        ::close(fd);
        const size_t slot = claimSlot();
        // Without a free slot the file is still returned, but removePendingTemporaries does not
        // know of it.
        if (slot != kNoSlot) {
            std::memcpy(slots[slot].path, name.c_str(), name.size() + 1);
            slots[slot].state.store(slotRegistered);
        }
        return TemporaryFile(std::move(name), slot);
    }
    return std::nullopt;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : name_(std::move(other.name_)), slot_(other.slot_), done_(other.done_) {
    // The source must give up both slot and file, or its own discard would remove the file now
    // held here.
    other.slot_ = kNoSlot;
    other.done_ = true;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is removed first; after the assignment nothing would know its name.
        discard();
        name_ = std::move(other.name_);
        slot_ = other.slot_;
        done_ = other.done_;
        other.slot_ = kNoSlot;
        other.done_ = true;
    }
    return *this;
}

void TemporaryFile::unregister() noexcept {
    if (slot_ == kNoSlot) return;
    slots[slot_].state.store(slotFree);
    slot_ = kNoSlot;
}

bool TemporaryFile::commit(const std::string& target) noexcept {
    if (done_) return false;
    InterruptBlock block;
    const bool moved = ::rename(name_.c_str(), target.c_str()) == 0;
    // A failed rename also ends the temporary file, so commit cannot be tried again: a second call
    // returns false.
    if (!moved) ::unlink(name_.c_str());
    // Comes after the rename or unlink: freeing the slot earlier would leave a moment when the
    // file exists but a handler cannot find it.
    unregister();
    done_ = true;
    return moved;
}

void TemporaryFile::discard() noexcept {
    // Makes a repeated discard, or one after commit, do nothing.
    if (done_) return;
    InterruptBlock block;
    ::unlink(name_.c_str());
    unregister();
    done_ = true;
}

void removePendingTemporaries() noexcept {
    // Uses only lock-free loads and unlink, which a signal handler may call. Slots merely taken
    // are skipped because their path may be incomplete, and no state is changed.
    for (Slot& slot : slots)
        if (slot.state.load() == slotRegistered) ::unlink(slot.path);
}

}  // namespace unqbz::platform
