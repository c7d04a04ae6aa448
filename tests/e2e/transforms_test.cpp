// x86, column/fixed-layout and image sub-blocks end to end: qbzpack makes the
// archive from real files with a named or automatic coder, unqbz x gives the
// files back and v passes, at every model level.
#include "e2e/e2e_support.h"
#include "support/sample_files.h"

namespace unqbz::test {
namespace {

std::string asString(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// The files each coder is tried on, by name in the archive.
std::map<std::string, std::string> filesFor(const std::string& coder) {
    // Keys are paths with forward slashes below the packed folder; the test prefixes them with the
    // folder's name to get what extraction must produce.
    std::map<std::string, std::string> files;
    // Every coder gets this text too, so no archive holds only data of the kind its coder is meant
    // for.
    files["text/alice29.txt"] = readAll(corpusDir() / "alice29.txt");
    if (coder == "x86" || coder == "auto") {
        int taken = 0;
        for (const auto& path : machineExecutables()) {
            // At most two executables of up to 2000000 bytes each are taken. Where the machine
            // offers none, the x86 cases still run, on the text alone.
            if (fs::file_size(path) > 2000000 || taken == 2) continue;
            files["bin/" + path.filename().string()] = readAll(path);
            ++taken;
        }
    }
    if (coder == "columns" || coder == "auto") {
        files["records/kennedy.xls"] = readAll(corpusDir() / "kennedy.xls");
        files["records/ptt5"] = readAll(corpusDir() / "ptt5");
    }
    if (coder == "image" || coder == "auto") {
        const std::vector<uint8_t> fax = readBytes(corpusDir() / "ptt5");
        // 72 by 2376 pixels at three bytes each are 513216 bytes, exactly the size of ptt5, so its
        // bytes serve as the pixel data unchanged.
        files["images/fax.ppm"] = asString(ppmFile(72, 2376, fax));
        files["images/picture.bmp"] = asString(bmpFile(101, 120, smoothPicture(101, 120, 4)));
        files["images/wide.ppm"] = asString(ppmFile(4095, 10, smoothPicture(4095, 10, 5)));
        // Widths 0 and 1 and images of up to 31 bytes.
        files["images/empty.ppm"] = asString(ppmFile(0, 0, {}));
        files["images/column.ppm"] = asString(ppmFile(1, 500, smoothPicture(1, 500, 6)));
        // One row of 1 to 10 pixels, so 3 to 30 bytes of pixel data.
        for (uint32_t pixels = 1; pixels <= 10; ++pixels)
            files["images/tiny" + std::to_string(pixels) + ".ppm"] = asString(ppmFile(pixels, 1, smoothPicture(pixels, 1, pixels)));
    }
    return files;
}

struct Packing {
    // Both strings go to the packer as option values and into the test's name as they stand.
    const char* coder;
    uint32_t level;
    const char* pieceBytes;
};

class TransformRoundTrips : public ::testing::TestWithParam<Packing> {};

TEST_P(TransformRoundTrips, ExtractAndVerify) {
    const Packing& p = GetParam();
    TempDir tmp;
    const auto files = filesFor(p.coder);
    for (const auto& [name, bytes] : files) writeAll(tmp / "in" / name, bytes);
    const fs::path archive = tmp / "a.qbz";
    // The folder itself is packed, so stored names begin with "in/".
    pack({"-l", std::to_string(p.level), "-k", p.coder, "-s", p.pieceBytes, archive.string(), (tmp / "in").string()});
    ProgramResult x = unqbz({"x", archive.string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : files) expected["in/" + name] = bytes;
    // Comparing whole maps catches a missing file, an extra one and a changed byte alike; the
    // plain true/false check keeps file contents out of a failure message.
    EXPECT_TRUE(treeOf(tmp / "out") == expected);
    expectTestAndVerboseListPass(archive);
}

// Each coder meets each of the levels 0, 1 and 2, with a different piece size every time.
INSTANTIATE_TEST_SUITE_P(
    Coders, TransformRoundTrips,
    ::testing::Values(Packing{"x86", 0, "200000"}, Packing{"x86", 1, "100000"}, Packing{"x86", 2, "0"},
                      Packing{"columns", 0, "100000"}, Packing{"columns", 1, "8192"}, Packing{"columns", 2, "300000"},
                      Packing{"image", 0, "100000"}, Packing{"image", 1, "0"}, Packing{"image", 2, "65536"},
                      Packing{"auto", 0, "100000"}, Packing{"auto", 1, "262144"}, Packing{"auto", 2, "0"}),
    [](const auto& info) {
        // GoogleTest needs unique names of letters, digits and underscores, such as
        // columns_level1_8192; a coder name with a hyphen would break this.
        return std::string(info.param.coder) + "_level" + std::to_string(info.param.level) + "_" + info.param.pieceBytes;
    });

}  // namespace
}  // namespace unqbz::test
