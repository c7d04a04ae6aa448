// Whole trees of real files through qbzpack's automatic choices at every
// model level: the corpus, executables and documentation of this machine.
// Each sub-block type is picked by content and long-range matches are used
// where a piece repeats earlier blocks; x gives every file back and v passes.
#include <algorithm>

#include "e2e/e2e_support.h"
#include "support/sample_files.h"

namespace unqbz::test {
namespace {

// Up to count regular files below root of at most maxBytes each, in name order.
std::vector<fs::path> filesBelow(const fs::path& root, size_t count, uintmax_t maxBytes) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end && !error; it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error) && it->file_size(error) <= maxBytes)
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    if (found.size() > count) found.resize(count);
    return found;
}

// The tree: name in the archive -> contents.
std::map<std::string, std::string> realTree() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(corpusDir()))
        if (e.is_regular_file() && e.path().extension() != ".md") files["corpus/" + e.path().filename().string()] = readAll(e.path());
    int taken = 0;
    for (const auto& path : machineExecutables()) {
        if (fs::file_size(path) > 1500000 || taken == 3) continue;
        files["bin/" + path.filename().string()] = readAll(path);
        ++taken;
    }
    size_t docs = 0;
    for (const auto& path : filesBelow("/usr/share/doc", 120, 200000)) {
        files["doc/" + std::to_string(docs++) + "-" + path.filename().string()] = readAll(path);
    }
    // The same large file again at the end, far behind its first copy.
    files["zz/again/kennedy.xls"] = readAll(corpusDir() / "kennedy.xls");
    return files;
}

class RealTrees : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RealTrees, AutomaticChoicesRoundTrip) {
    ZoneGuard zone;
    TempDir tmp;
    const auto files = realTree();
    for (const auto& [name, bytes] : files) writeAll(tmp / "tree" / name, bytes);
    const fs::path archive = tmp / "tree.qbz";
    pack({"-l", std::to_string(GetParam()), "-b", "0", "-k", "auto", "-s", "400000", archive.string(),
          (tmp / "tree").string()});
    ProgramResult x = unqbz({"x", archive.string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : files) expected["tree/" + name] = bytes;
    EXPECT_TRUE(treeOf(tmp / "out") == expected);
    expectTestAndVerboseListPass(archive);
}

INSTANTIATE_TEST_SUITE_P(Levels, RealTrees, ::testing::Values(0u, 1u, 2u),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

}  // namespace
}  // namespace unqbz::test
