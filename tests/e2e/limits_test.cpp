// Resource limits: an archive that asks for the most memory fails cleanly
// with message 4 where the memory cannot be had, and a directory of a million
// tiny entries lists, verifies and extracts (the scaling itself is measured by
// bench/many_entries.sh).
#include "app/standard_console.h"
#include "e2e/e2e_support.h"
#include "support/many_entries.h"

namespace unqbz::test {
namespace {

// Under AddressSanitizer the program reserves far more address space than
// any limit here leaves it, and it runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Limits, TheLargestBlocksAndModelFailWithMessage4WithoutTheMemory) {
    if (kSanitized) GTEST_SKIP() << "an address space limit stops AddressSanitizer itself";
    // Block size code 62 and model level 2, with text, audio and LZP
    // sub-blocks, so that every decoder's tables are asked for.
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += "The quick brown fox jumps over the lazy dog, line ";
        text += std::to_string(i);
        text += ". ";
    }
    packRecipe(tmp / "m.json", R"({"level": 2, "blockSizeCode": 62, "dataCheck": 7, "blockCheck": 2,
      "entries": [{"name": "f.txt", "size": )" + std::to_string(text.size() + 2 * 6000 + 5000) + R"(}],
      "blocks": [{"lzpMode": 2, "lzpParam": 3, "subBlocks": [
        {"kind": "text", "text": ")" + text + R"("},
        {"kind": "audio", "random": 6000, "seed": 3},
        {"kind": "audio", "random": 6000, "seed": 4},
        {"kind": "lzp", "text": "abcde", "repeat": 1000}]}]})",
               tmp / "m.qbz");
    ProgramResult unlimited = unqbz({"x", "m.qbz", "-y", "-tfree"}, "", tmp.path());
    ASSERT_EQ(unlimited.status, 0) << unlimited.output;
    const std::string expected = readAll(tmp / "free" / "f.txt");

    const std::string message4 = format(StandardConsole::messageText(4), {});
    int failures = 0, successes = 0;
    for (uint64_t mib = 24; mib <= 328; mib += 16) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        ChildLimits limits;
        limits.addressSpace = mib << 20;
        writeAll(tmp / "out" / "f.txt", "old");
        for (const char* command : {"x", "t", "v"}) {
            ProgramResult r = runProgram(unqbzBinary(), {command, "m.qbz", "-y", "-tout"}, "", tmp.path(), limits);
            if (r.status == 127) continue;  // too little for the program to be loaded at all
            ASSERT_TRUE(r.status == 0 || r.status == 1) << command << " status " << r.status << "\\n" << r.output;
            if (r.status == 1) {
                EXPECT_NE(r.output.find(message4), std::string::npos) << command << "\\n" << r.output;
                ++failures;
            } else {
                ++successes;
            }
            if (command[0] == 'x') {
                // An extraction that failed left the old file; one that ended well, the new one.
                EXPECT_EQ(readAll(tmp / "out" / "f.txt"), r.status == 0 ? expected : "old");
                EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "out"), fs::directory_iterator()), 1);
            }
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

TEST(Limits, AMillionTinyEntriesListVerifyAndExtract) {
    // Fewer under the sanitizers, which are several times slower.
    const uint32_t count = kSanitized ? 200000 : 1000000;
    TempDir tmp;
    {
        const std::vector<uint8_t> bytes = manyEntriesArchive(count, 1000);
        std::ofstream(tmp / "m.qbz", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ProgramResult l = unqbz({"l", "m.qbz", "-fu"}, "", tmp.path());
    EXPECT_EQ(l.status, 0);
    std::string last = "D";
    last += std::to_string((count - 1) / 1000);
    last += "/F";
    last += std::to_string(count - 1);
    EXPECT_NE(l.output.find(" " + last + " "), std::string::npos);
    EXPECT_NE(l.output.find(format("%.u entries", {count})), std::string::npos);
    EXPECT_EQ(unqbz({"v", "m.qbz"}, "", tmp.path()).status, 0);

    // One folder of them, selected by a pattern.
    ProgramResult x = unqbz({"x", "m.qbz", "-y", "-tpart", "d7/*"}, "", tmp.path());
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> folder;
    for (uint32_t i = 7000; i < 8000; ++i) folder[manyEntriesName(i, 1000)] = manyEntriesContent(i);
    EXPECT_EQ(treeOf(tmp / "part"), folder);

    // All of a smaller archive: writing each file is the file system's time.
    const uint32_t whole = kSanitized ? 5000 : 20000;
    {
        const std::vector<uint8_t> bytes = manyEntriesArchive(whole, 100);
        std::ofstream(tmp / "w.qbz", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ProgramResult all = unqbz({"x", "w.qbz", "-y", "-tall"}, "", tmp.path());
    EXPECT_EQ(all.status, 0) << all.output.substr(0, 2000);
    std::map<std::string, std::string> files;
    for (uint32_t i = 0; i < whole; ++i) files[manyEntriesName(i, 100)] = manyEntriesContent(i);
    EXPECT_EQ(treeOf(tmp / "all"), files);
}

}  // namespace
}  // namespace unqbz::test
