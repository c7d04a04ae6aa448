// Helpers for the tests that run the real unqbz and qbzpack programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace unqbz::test {

namespace fs = std::filesystem;

// 28 February 2009 15:31:18, the time stored in the shared fixtures, and its
// value in seconds when read as UTC.
constexpr uint32_t fixtureTime = 0x3A5C7BE9;
constexpr int64_t fixtureSeconds = 1235835078;

inline int64_t mtimeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

inline bool isReadOnly(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Runs the programs in UTC unless a test asks for another zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone = "UTC") {
        const char* old = std::getenv("TZ");
        if (old) saved_ = old;
        had_ = old != nullptr;
        ::setenv("TZ", zone, 1);
    }
    ~ZoneGuard() {
        if (had_) ::setenv("TZ", saved_.c_str(), 1);
        else ::unsetenv("TZ");
    }

private:
    std::string saved_;
    bool had_ = false;
};

inline ProgramResult unqbz(const std::vector<std::string>& args, const std::string& input = {},
                           const fs::path& dir = {}) {
    return runProgram(unqbzBinary(), args, input, dir);
}

// t and v both pass on the archive (extra: further arguments, such as a password).
inline void expectTestAndVerboseListPass(const fs::path& archive, const std::vector<std::string>& extra = {}) {
    for (const char* command : {"t", "v"}) {
        std::vector<std::string> args = {command, archive.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramResult r = unqbz(args);
        EXPECT_EQ(r.status, 0) << command << ": " << r.output;
    }
}

inline void pack(const std::vector<std::string>& args) {
    ProgramResult r = runProgram(qbzpackBinary(), args);
    ASSERT_EQ(r.status, 0) << r.errors;
}

inline void packRecipe(const fs::path& recipe, const std::string& json, const fs::path& archive) {
    writeAll(recipe, json);
    ProgramResult r = runProgram(qbzpackBinary(), {"--recipe", recipe.string(), archive.string()});
    ASSERT_EQ(r.status, 0) << r.errors;
}

// Every regular file below root, by relative path, with its contents.
inline std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readAll(e.path());
    return files;
}

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

}  // namespace unqbz::test
