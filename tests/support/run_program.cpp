/*
 * Starts a child with fork and execv, waits for it and hands back its exit status with what it
 * wrote. One path redirects the standard streams to temporary files, so a child with much output
 * can't block on a full pipe and the results are read after it has ended. The other path uses a
 * pseudo-terminal, whose buffer is small, so the parent has to drain it while the child runs. In
 * both, the child exits with 126 when it can't enter its folder or set a limit, and with 127 when
 * execv fails.
 */
#include "support/run_program.h"

#include "support/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace unqbz::test {

// Folders are tried in PATH order and the first match wins. An unset PATH falls back to /usr/bin
// and /bin; empty parts, as in "/bin::/opt", are skipped.
std::filesystem::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::string& input, const std::filesystem::path& workingDir,
                         const ChildLimits& limits) {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path() / ("unqbz-run-" + std::to_string(rd()) + std::to_string(rd()));
    auto inPath = base.string() + ".in", outPath = base.string() + ".out", errPath = base.string() + ".err";
    {
        std::ofstream in(inPath, std::ios::binary);
        in << input;
    }
    ProgramResult result;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
        std::vector<std::string> argStore;
        argStore.push_back(program.string());
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers are taken once argStore is complete, since a later push_back could move the
        // strings.
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Last, so that nothing here runs into them.
        if (limits.fileSize) {
            // An ignored signal stays ignored across execv, so the setting reaches the program.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {*limits.fileSize, *limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (limits.addressSpace) {
            const struct rlimit limit = {*limits.addressSpace, *limits.addressSpace};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    result.output = readAll(outPath);
    result.errors = readAll(errPath);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

namespace {

// The returned pointers lead into store, which must stay alive and unchanged until execv.
std::vector<char*> argumentVector(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::vector<std::string>& store) {
    store.push_back(program.string());
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProgramResult runOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workingDir, unsigned columns) {
    ProgramResult result;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // A terminal that can't be set up leaves status at -1.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    // The parent keeps the terminal open too, so that reading the master
    // never sees a hang-up before the program has written everything.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        return result;
    }
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    // Width and output mode are set before the fork, so they hold from the program's first byte.
    ioctl(master, TIOCSWINSZ, &size);
    struct termios settings;
    tcgetattr(slave, &settings);
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    tcsetattr(slave, TCSANOW, &settings);
    std::vector<std::string> store;
    std::vector<char*> argv = argumentVector(program, args, store);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(null, 2);
        close(master);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    // With the slave open here, no hang-up marks the end, so each 50 ms without output leads to a
    // check on the child. Once it has ended, polling goes on without waiting until the remaining
    // output is drained.
    for (;;) {
        struct pollfd wait = {master, POLLIN, 0};
        if (poll(&wait, 1, ended ? 0 : 50) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        if (ended) break;
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    // A failed read can leave the loop before the child was reaped.
    if (!ended) waitpid(pid, &status, 0);
    result.status = exitStatus(status);
    close(slave);
    close(master);
    return result;
}

}  // namespace unqbz::test
