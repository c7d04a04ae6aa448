// Damaged archives: flipped bytes and cuts never crash or hang the program,
// never write outside the output folder, and never end in success with files
// that differ from the originals.
#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

// Packs a small tree once, then runs x and v on a hundred damaged copies of the archive. Each run
// goes through timeout with a limit of 60 seconds; its status 124 on expiry, like a death by
// signal, falls outside the 0 or 1 the test accepts. When x ends in 0, the extracted tree must
// equal the original exactly.
ProgramResult limited(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> all = {"60", unqbzBinary().string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/timeout", all, "", dir);
}

TEST(Robustness, DamagedArchivesFailCleanly) {
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 800; ++i) text += "row " + std::to_string(i * 7919 % 1000) + ": the quick brown fox\n";
    std::map<std::string, std::string> files = {
        {"src/a.txt", text}, {"src/b.bin", randomBytes(20000, 9)}, {"src/empty", ""}, {"src/deep/c.txt", text.substr(0, 5000)}};
    for (auto& [name, bytes] : files) writeAll(tmp / name, bytes);
    pack({"-b", "0", "-B", "15000", "-s", "6000", "-k", "lzp", (tmp / "good.qbz").string(), (tmp / "src").string()});
    const std::string good = readAll(tmp / "good.qbz");
    ASSERT_GT(good.size(), 100u);

    std::mt19937 gen(20240611);
    int successes = 0;
    for (int round = 0; round < 100; ++round) {
        std::string bad = good;
        // Every fourth round cuts the archive to between 0 and size - 1 bytes; the others flip 1
        // to 3 bits, so round 4 makes 1 + 4 % 3 = 2 flips.
        if (round % 4 == 3) {
            bad.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(gen));
        } else {
            int flips = 1 + round % 3;
            for (int f = 0; f < flips; ++f) {
                size_t at = std::uniform_int_distribution<size_t>(0, good.size() - 1)(gen);
                // Two flips can hit the same bit and cancel out, leaving an intact archive.
                bad[at] = static_cast<char>(bad[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(gen)));
            }
        }
        writeAll(tmp / "bad.qbz", bad);
        // Files left from the round before would spoil the comparison of trees.
        fs::remove_all(tmp / "jail");
        fs::create_directories(tmp / "jail");
        ProgramResult x = limited({"x", (tmp / "bad.qbz").string(), "-y", "-ns", "-tout"}, tmp / "jail");
        ASSERT_TRUE(x.status == 0 || x.status == 1) << "round " << round << " status " << x.status;
        // bad.qbz lies outside jail, so an entry other than out is a stray write.
        for (auto& e : fs::directory_iterator(tmp / "jail")) EXPECT_EQ(e.path().filename(), "out") << round;
        if (x.status == 0) {
            ++successes;
            std::map<std::string, std::string> expected;
            for (auto& [name, bytes] : files) expected["src/" + name.substr(4)] = bytes;
            EXPECT_EQ(treeOf(tmp / "jail" / "out"), expected) << "round " << round;
        }
        ProgramResult v = limited({"v", (tmp / "bad.qbz").string(), "-ns"}, tmp / "jail");
        ASSERT_TRUE(v.status == 0 || v.status == 1) << "round " << round << " status " << v.status;
    }
    EXPECT_LT(successes, 100);
}

}  // namespace
}  // namespace unqbz::test
