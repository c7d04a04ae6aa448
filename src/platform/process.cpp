/*
 * Finds the running program's file through /proc and runs other programs as child processes that
 * inherit this one's environment. The caller is blocked until the child has ended.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace unqbz::platform {

std::string ownProgramPath(const char* argv0) {
    std::string buffer(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without saying so, so a result that fills the buffer is distrusted
    // and argv0 is used.
    if (n > 0 && static_cast<size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }
    return argv0 ? std::string(argv0) : std::string();
}

bool regularFileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<int> runProgramAndWait(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    // These pointers lead into copies, whose strings must stay unchanged until the spawn call
    // returns.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // The arguments may hold a password; the copies go as soon as the child has its own.
    for (auto& a : copies) {
        // Volatile keeps the compiler from dropping writes to strings that are about to be
        // destroyed.
        volatile char* p = a.data();
        for (size_t i = 0; i < a.size(); ++i) p[i] = 0;
    }
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // A handled signal can interrupt the wait; trying again still collects the child's status.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace unqbz::platform
