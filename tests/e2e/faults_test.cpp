// Faults from outside while files are replaced: a full output file system, a
// kill, interrupting and terminating signals, quitting at the question. The
// old file always survives; no temporary file is left, except after SIGKILL,
// whose leftover is known by its name and left alone by later runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "archive/format.h"
#include "app/standard_console.h"
#include "e2e/e2e_support.h"
#include "platform/file_output.h"

namespace unqbz::test {
namespace {

using namespace std::chrono_literals;

bool isTemporary(const fs::path& p) {
    const std::string name = p.filename().string();
    const std::string_view prefix = platform::kTemporaryPrefix;
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

std::vector<fs::path> temporariesIn(const fs::path& dir) {
    std::vector<fs::path> found;
    for (auto& e : fs::directory_iterator(dir))
        if (isTemporary(e.path())) found.push_back(e.path());
    return found;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The size of a temporary file in dir, or -1 while there is none.
int64_t temporarySize(const fs::path& dir) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (isTemporary(e.path())) {
            const auto size = fs::file_size(e.path(), ec);
            return ec ? -1 : static_cast<int64_t>(size);
        }
    return -1;
}

// Polls until done() holds; false after the time limit.
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts unqbz in dir with standard input from inFd (-1: /dev/null) and
// standard output into outPath (empty: /dev/null); no core files.
pid_t startUnqbz(const std::vector<std::string>& args, const fs::path& dir, int inFd = -1,
                 const fs::path& outPath = {}) {
    std::vector<std::string> store = {unqbzBinary().string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = outPath.empty() ? std::string("/dev/null") : outPath.string();
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = inFd >= 0 ? inFd : ::open("/dev/null", O_RDONLY);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(fd, 1);
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void packLargeFile(const fs::path& dir) {
    packRecipe(dir / "i.json", R"({"blockSizeCode": 0, "entries": [{"name": "f.txt", "random": 12000000, "seed": 5}],
      "kind": "plain", "blockBytes": 500000})",
               dir / "i.qbz");
}

// An archive of one 12 MB file in blocks of 500 KB, slow enough to be caught
// in the middle of its writing; made once for the tests here.
std::string largeArchive() {
    static const TempDir dir;
    static const bool packed = (packLargeFile(dir.path()), true);
    (void)packed;
    return (dir / "i.qbz").string();
}

// A tmpfs of the given size, mounted at path while the guard lives, where
// the system lets the test mount one.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& path, size_t bytes) : path_(path) {
        fs::create_directories(path);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) error_ = errno;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    fs::path path_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(Faults, AFullFileSystemLeavesEveryOldFileAndNoTemporary) {
    // Four files of 300 KB replace files of 150 KB on a file system of 1 MiB:
    // the first replacement fits, the second runs out of room.
    TempDir tmp;
    std::string entries;
    std::map<std::string, std::string> fresh, old;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = std::string(1, 'f') + std::to_string(i);
        if (i > 1) entries += ", ";
        entries += R"({"name": ")";
        entries += name;
        entries += R"(", "random": 300000, "seed": )";
        entries += std::to_string(i);
        entries += "}";
        std::mt19937 gen(static_cast<uint32_t>(i));
        std::string bytes(300000, '\0');
        for (auto& c : bytes) c = static_cast<char>(gen());
        fresh[name] = bytes;
        old[name] = randomBytes(150000, 100 + i);
    }
    packRecipe(tmp / "f.json", R"({"blockSizeCode": 0, "kind": "plain", "entries": [)" + entries + "]}", tmp / "f.qbz");

    const fs::path disk = tmp / "disk";
    SmallFileSystem small(disk, 1 << 20);
    ChildLimits limits;
    if (!small.mounted()) {
        std::cout << "[   NOTE   ] mounting a tmpfs is refused here (" << std::strerror(small.error())
                  << "); a file size limit of 200 KB stands in for the full file system\n";
        limits.fileSize = 200000;
    }
    for (auto& [name, bytes] : old) writeAll(disk / name, bytes);

    ProgramResult x = runProgram(unqbzBinary(), {"x", "f.qbz", "-y", "-t" + disk.string()}, "", tmp.path(), limits);
    EXPECT_EQ(x.status, 1) << x.output;
    // Message 11 names the file whose writing failed; it and the files after
    // it keep their old contents, those before it have their new ones.
    std::string failed;
    for (auto& [name, bytes] : old)
        if (x.output.find(format(StandardConsole::messageText(11), {(disk / name).string()})) != std::string::npos)
            failed = name;
    ASSERT_FALSE(failed.empty()) << x.output;
    for (auto& [name, bytes] : old) EXPECT_EQ(readAll(disk / name), name < failed ? fresh[name] : bytes) << name;
    EXPECT_EQ(namesIn(disk), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
}

TEST(Faults, AKillDuringAReplacementLeavesTheOldFileAndATemporaryKnownByName) {
    TempDir tmp;
    const std::string old = randomBytes(1 << 20, 11);
    writeAll(tmp / "out" / "f.txt", old);
    const pid_t pid = startUnqbz({"x", largeArchive(), "-y"}, tmp / "out");
    const bool caught = waitFor([&] { return temporarySize(tmp / "out") > 0; });
    ::kill(pid, SIGKILL);
    EXPECT_EQ(exitStatusOf(pid), 128 + SIGKILL);
    ASSERT_TRUE(caught) << "the replacement was never seen in progress";
    EXPECT_EQ(readAll(tmp / "out" / "f.txt"), old);
    const std::vector<fs::path> stale = temporariesIn(tmp / "out");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(namesIn(tmp / "out"), (std::vector<std::string>{stale[0].filename().string(), "f.txt"}));

    // A later run replaces the file and neither uses, nor shows, nor removes
    // the stale temporary.
    const std::string staleBytes = readAll(stale[0]);
    ProgramResult again = unqbz({"x", largeArchive(), "-y", "-v"}, "", tmp / "out");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(fs::file_size(tmp / "out" / "f.txt"), 12000000u);
    EXPECT_EQ(readAll(stale[0]), staleBytes);
    EXPECT_EQ(again.output.find(stale[0].filename().string()), std::string::npos) << again.output;
    EXPECT_EQ(temporariesIn(tmp / "out"), stale);
}

// What happens at the overwrite question, asked on a terminal.
struct TerminalFault {
    const char* name;
    int signal;        // sent to the program, or 0
    bool answerFirst;  // answer 'y' and wait until the replacement is under way first
    const char* keys;  // typed instead of a signal
    int status;
};

class FaultsOnATerminal : public ::testing::TestWithParam<TerminalFault> {
protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
    }
    void TearDown() override {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    tcflag_t localFlags() const {
        struct termios t;
        ::tcgetattr(slave_, &t);
        return t.c_lflag;
    }
    int master_ = -1, slave_ = -1;
};

TEST_P(FaultsOnATerminal, TheOldFileStaysNoTemporaryIsLeftAndTheTerminalIsRestored) {
    const TerminalFault& c = GetParam();
    TempDir tmp;
    const std::string archive = largeArchive();
    const std::string old = randomBytes(1 << 20, 12);
    writeAll(tmp / "out" / "f.txt", old);
    const tcflag_t before = localFlags();
    ASSERT_TRUE(before & ECHO);

    const fs::path screen = tmp / "screen";
    const pid_t pid = startUnqbz({"x", archive}, tmp / "out", slave_, screen);
    const std::string question = format(StandardConsole::messageText(26), {"f.txt"});
    ASSERT_TRUE(waitFor([&] { return readAll(screen).find(question) != std::string::npos && !(localFlags() & ECHO); }))
        << readAll(screen);
    if (c.answerFirst) {
        ASSERT_EQ(::write(master_, "y", 1), 1);
        EXPECT_TRUE(waitFor([&] { return temporarySize(tmp / "out") > 0; })) << "the replacement was never seen";
    }
    if (c.signal != 0) ::kill(pid, c.signal);
    if (c.keys) {
        ASSERT_EQ(::write(master_, c.keys, std::strlen(c.keys)), static_cast<ssize_t>(std::strlen(c.keys)));
    }
    EXPECT_EQ(exitStatusOf(pid), c.status) << readAll(screen);
    EXPECT_EQ(localFlags(), before);
    EXPECT_EQ(readAll(tmp / "out" / "f.txt"), old);
    EXPECT_EQ(namesIn(tmp / "out"), std::vector<std::string>{"f.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsOnATerminal,
    ::testing::Values(TerminalFault{"quitKey", 0, false, "q", 1},
                      TerminalFault{"interruptAtTheQuestion", SIGINT, false, nullptr, 255},
                      TerminalFault{"interruptWhileReplacing", SIGINT, true, nullptr, 255},
                      TerminalFault{"terminateAtTheQuestion", SIGTERM, false, nullptr, 128 + SIGTERM},
                      TerminalFault{"terminateWhileReplacing", SIGTERM, true, nullptr, 128 + SIGTERM},
                      TerminalFault{"hangUpWhileReplacing", SIGHUP, true, nullptr, 128 + SIGHUP},
                      TerminalFault{"quitSignalWhileReplacing", SIGQUIT, true, nullptr, 128 + SIGQUIT},
                      TerminalFault{"brokenPipeWhileReplacing", SIGPIPE, true, nullptr, 128 + SIGPIPE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace unqbz::test
