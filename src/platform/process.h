// The program's own file and the starting of another program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace unqbz::platform {

// Full path of the running program's file; argv0 when the system cannot say.
std::string ownProgramPath(const char* argv0);

// True when path names an existing regular file (symbolic links followed).
bool regularFileExists(const std::string& path);

// Starts program directly (no shell) with the argument vector args (args[0]
// is what the program sees as its name), waits for it and returns its exit
// status (128 + signal number when a signal ended it), or nothing when it could
// not be started.
std::optional<int> runProgramAndWait(const std::string& program, const std::vector<std::string>& args);

}  // namespace unqbz::platform
