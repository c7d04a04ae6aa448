// x and v on archives that qbzpack makes with record filter sub-blocks
// (type 0) at every model level, from real and generated data.
#include <cmath>

#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

// Records of `width` bytes as exported tables hold them: a counter, a
// measurement that moves slowly, a flag and constant text.
std::string recordTable(uint32_t width, size_t size) {
    // The seed is the width alone, so a width gives the same bytes on every call, and a shorter
    // table is a prefix of a longer one.
    std::mt19937 rng(width);
    std::string out;
    for (uint32_t i = 0; out.size() < size; ++i) {
        // The sum stays between 28000 and 32004, so the two bytes taken from it below hold it
        // whole.
        const auto value = static_cast<uint32_t>(30000 + 2000 * std::sin(i / 300.0) + rng() % 5);
        const char fields[] = {static_cast<char>(i), static_cast<char>(i >> 8), static_cast<char>(value),
                               static_cast<char>(value >> 8), static_cast<char>((i / 50) & 3)};
        // A width below 5 keeps only the first fields: 2 leaves just the counter. From byte 5 on,
        // the text is the same in each record and starts at 'f'. The size check in this loop cuts
        // the last record short: 50000 bytes at width 3 are 16666 records and 2 bytes.
        for (uint32_t k = 0; k < width && out.size() < size; ++k)
            out += k < sizeof fields ? fields[k] : static_cast<char>('a' + k % 26);
    }
    return out;
}

std::string tableName(uint32_t width) {
    std::string name = "tables/w";
    name += std::to_string(width);
    name += ".bin";
    return name;
}

// Corpus files of the filter's kind, text, and tables of several widths.
std::map<std::string, std::string> makeFiles(const fs::path& root) {
    // The keys are paths relative to root. The round trip compares them with the extracted tree,
    // so a file in the wrong folder fails just as wrong bytes do.
    std::map<std::string, std::string> files = {
        {"kennedy.xls", readAll(corpusDir() / "kennedy.xls")},
        {"sum", readAll(corpusDir() / "sum")},
        {"text/alice29.txt", readAll(corpusDir() / "alice29.txt")},
    };
    for (const uint32_t width : {2u, 3u, 4u, 6u, 13u, 24u, 37u}) files[tableName(width)] = recordTable(width, 50000);
    // 3000 whole records, equal to the first 9000 bytes of w3.bin.
    files["tables/short.bin"] = recordTable(3, 9000);
    for (auto& [name, bytes] : files) writeAll(root / name, bytes);
    return files;
}

// The name becomes part of the test's name, where googletest takes only letters, digits and
// underscores.
struct Packing {
    const char* name;
    std::vector<std::string> options;
};

class FilteredRoundTrips : public ::testing::TestWithParam<Packing> {};

TEST_P(FilteredRoundTrips, ExtractAndVerify) {
    TempDir tmp;
    const auto files = makeFiles(tmp / "in");
    std::vector<std::string> args = GetParam().options;
    args.push_back((tmp / "a.qbz").string());
    args.push_back((tmp / "in").string());
    pack(args);

    ProgramResult x = unqbz({"x", (tmp / "a.qbz").string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    // The files are expected below the input folder's own name, hence out/in.
    EXPECT_EQ(treeOf(tmp / "out" / "in"), files);
    expectTestAndVerboseListPass(tmp / "a.qbz");
}

// The kinds record, record-lzp and auto each run at levels 0, 1 and 2; the remaining options vary
// between the rows.
INSTANTIATE_TEST_SUITE_P(
    Packings, FilteredRoundTrips,
    ::testing::Values(Packing{"record_level0", {"-l", "0", "-k", "record"}},
                      Packing{"record_level1", {"-l", "1", "-k", "record", "-b", "0"}},
                      Packing{"record_level2", {"-l", "2", "-k", "record"}},
                      Packing{"record_lzp_level0_pieces", {"-l", "0", "-k", "record-lzp", "-s", "30000"}},
                      Packing{"record_lzp_level1", {"-l", "1", "-k", "record-lzp"}},
                      Packing{"record_lzp_level2_blocks", {"-l", "2", "-k", "record-lzp", "-b", "0", "-B", "200000"}},
                      Packing{"auto_level0", {"-l", "0", "-k", "auto"}},
                      Packing{"auto_level1_pieces", {"-l", "1", "-k", "auto", "-s", "20000"}},
                      Packing{"auto_level2_lzp2", {"-l", "2", "-k", "auto", "-z", "2", "-p", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The filter is really used: the tables code far smaller with it.
TEST(FilteredArchives, TablesCodeSmallerWithTheFilter) {
    TempDir tmp;
    for (const uint32_t width : {3u, 37u}) writeAll(tmp / "in" / tableName(width), recordTable(width, 60000));
    for (const char* level : {"0", "1", "2"}) {
        SCOPED_TRACE(level);
        // Apart from the output name the two runs differ only in -k, so the gap in size comes from
        // that choice.
        pack({"-l", level, "-k", "plain", (tmp / "plain.qbz").string(), (tmp / "in").string()});
        pack({"-l", level, "-k", "auto", (tmp / "auto.qbz").string(), (tmp / "in").string()});
        const auto plain = fs::file_size(tmp / "plain.qbz");
        const auto filtered = fs::file_size(tmp / "auto.qbz");
        EXPECT_LT(filtered, plain / 2) << plain;
        EXPECT_EQ(unqbz({"v", (tmp / "auto.qbz").string()}).status, 0);
    }
}

}  // namespace
}  // namespace unqbz::test
