// Long-range matches through the real programs: qbzpack codes data that
// repeats earlier blocks as matches, unqbz x and v give it back.
#include <cstdio>

#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

struct LongRangeCase {
    const char* name;
    std::string level;
    std::string mode;  // -r
};

class LongRangeRoundTrips : public ::testing::TestWithParam<LongRangeCase> {};

// The same file twice, a megabyte apart (in the next block at the smallest
// block size, still inside the ring of level 1), as in the shared fixtures.
TEST_P(LongRangeRoundTrips, AFileTwiceFarApart) {
    const LongRangeCase& c = GetParam();
    TempDir tmp;
    const std::string text = readAll(corpusDir() / "alice29.txt");
    const std::map<std::string, std::string> files = {
        {"a/alice29.txt", text}, {"b/kennedy.xls", readAll(corpusDir() / "kennedy.xls")}, {"c/copy.txt", text}};
    for (auto& [name, bytes] : files) writeAll(tmp / "tree" / name, bytes);
    const std::string archive = (tmp / "lr.qbz").string(), baseline = (tmp / "off.qbz").string();
    pack({"-l", c.level, "-b", "0", "-r", c.mode, archive, (tmp / "tree").string()});
    pack({"-l", c.level, "-b", "0", "-r", "off", baseline, (tmp / "tree").string()});

    ProgramResult x = unqbz({"x", archive, "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(treeOf(tmp / "out" / "tree"), files);
    expectTestAndVerboseListPass(archive);
    // The copy costs next to nothing (the text alone takes over 40000 bytes).
    EXPECT_LT(fs::file_size(archive) + 35000, fs::file_size(baseline));
}

INSTANTIATE_TEST_SUITE_P(Modes, LongRangeRoundTrips,
                         ::testing::Values(LongRangeCase{"level1", "1", "on"}, LongRangeCase{"level1_aligned", "1", "aligned"},
                                           LongRangeCase{"level2", "2", "on"}, LongRangeCase{"level2_aligned", "2", "aligned"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A large log at level 1 and the smallest block size: more than three ring
// sizes (0x180000 bytes) of output reach the history, so the ring wraps and
// the table is rebuilt while matches are still being found.
TEST(LongRange, ALargeLogFile) {
    TempDir tmp;
    std::string log;
    char line[160];
    uint32_t x = 7;
    auto next = [&x] { return x = x * 1664525u + 1013904223u, x >> 8; };
    static const char* paths[] = {"/api/items/", "/api/users/", "/static/app.js?v=", "/health", "/api/orders/"};
    for (uint32_t i = 0; log.size() < 5300000; ++i) {
        const int n = std::snprintf(line, sizeof line, "2009-02-28 15:%02u:%02u.%03u [worker-%u] GET %s%u took %u ms\n",
                                    (i / 6000) % 60, (i / 100) % 60, next() % 1000, next() % 8, paths[next() % 5],
                                    next() % 5000, next() % 300);
        log.append(line, static_cast<size_t>(n));
        // Now and then a stretch of earlier lines comes back.
        if (i % 20000 == 19999 && log.size() > 1200000) log += log.substr(log.size() - 1100000, 150000);
    }
    writeAll(tmp / "server.log", log);
    const std::string archive = (tmp / "log.qbz").string(), baseline = (tmp / "off.qbz").string();
    pack({"-l", "1", "-b", "0", "-m", "4", archive, (tmp / "server.log").string()});
    pack({"-l", "1", "-b", "0", "-r", "off", baseline, (tmp / "server.log").string()});
    ProgramResult r = unqbz({"x", archive, "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(readAll(tmp / "out" / "server.log") == log);
    expectTestAndVerboseListPass(archive);
    EXPECT_LT(fs::file_size(archive) + 15000, fs::file_size(baseline));
}

}  // namespace
}  // namespace unqbz::test
