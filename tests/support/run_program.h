// Runs a program with arguments, standard input and a working folder; captures
// its standard output and exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace unqbz::test {

struct ProgramResult {
    int status = -1;       // exit status, or 128 + signal
    std::string output;    // standard output
    std::string errors;    // standard error
};

// The program of that name on PATH, or an empty path.
std::filesystem::path findProgram(const std::string& name);

// Resource limits set in the child before the program starts.
struct ChildLimits {
    std::optional<uint64_t> fileSize;      // RLIMIT_FSIZE, with SIGXFSZ ignored: writes past it fail (EFBIG)
    std::optional<uint64_t> addressSpace;  // RLIMIT_AS: allocations past it fail
};

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::string& input = {}, const std::filesystem::path& workingDir = {},
                         const ChildLimits& limits = {});

// Runs a program with standard input and output on a new pseudo-terminal of
// the given width; output holds the bytes it wrote, without the terminal's
// line-end translation. Standard error is discarded.
ProgramResult runOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workingDir = {}, unsigned columns = 80);

}  // namespace unqbz::test
