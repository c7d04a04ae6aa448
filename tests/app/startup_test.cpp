/*
 * Checks what is worked out at program start: the banner, the path and arguments of a sibling
 * program named after a format version, and the version probed from the first bytes of an archive.
 * Banner and delegation results are compared as plain strings. The probe test writes small files
 * into a temporary directory and expects nullopt for whatever does not carry a full signature.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/delegation.h"
#include "app/entry.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

TEST(Startup, Banner) {
    std::string banner = bannerText(versionText(970), true);
    std::string rule(79, '-');
    // The carriage return, 79 dashes and the newline make 81 characters, so the version line
    // starts at index 81.
    ASSERT_EQ(banner.substr(0, 81), "\r" + rule + "\n");
    size_t end = banner.find('\n', 81);
    ASSERT_NE(end, std::string::npos);
    std::string line = banner.substr(81, end - 81);
    EXPECT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(0, 13), "unqbz   0.970");
    EXPECT_EQ(line.back(), '>');
    EXPECT_EQ(banner.substr(end + 1), rule);
    // The field after the version text starts in the same column whatever its length.
    std::string beta = bannerText("0.970 beta", true);
    EXPECT_EQ(beta.find('<'), banner.find('<'));
    // Into a pipe the same lines come without the carriage return.
    EXPECT_EQ(bannerText(versionText(970), false), banner.substr(1));
}

TEST(DelegationPaths, SiblingPathAndArguments) {
    // The version is padded to four digits and appended to the whole path, so the dot in q.d plays
    // no part. 4095 is the most that twelve version bits can hold.
    EXPECT_EQ(siblingProgramPath("/opt/q/bin/unqbz", 960), "/opt/q/bin/unqbz0960");
    EXPECT_EQ(siblingProgramPath("/opt/q.d/unqbz", 4095), "/opt/q.d/unqbz4095");
    EXPECT_EQ(siblingProgramPath("unqbz", 5), "unqbz0005");
    const std::vector<std::string> args = {"x", "my arc.qbz", "-y"};
    // The switch -ns is added last for 960 and 911 but not for 905. A name with a space stays one
    // argument, without quotes.
    EXPECT_EQ(siblingArguments("/p/unqbz0960", args, 960),
              (std::vector<std::string>{"/p/unqbz0960", "x", "my arc.qbz", "-y", "-ns"}));
    EXPECT_EQ(siblingArguments("/p/unqbz0905", args, 905),
              (std::vector<std::string>{"/p/unqbz0905", "x", "my arc.qbz", "-y"}));
    EXPECT_EQ(siblingArguments("/p/unqbz0911", {}, 911), (std::vector<std::string>{"/p/unqbz0911", "-ns"}));
}

TEST(DelegationPaths, ProbeFormatVersion) {
    test::TempDir dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the probe opens it.
        std::ofstream((dir / name).string(), std::ios::binary) << bytes;
        return (dir / name).string();
    };
    // 960 << 3 = 0x1E00; the top bit and the low three bits are not part of it.
    EXPECT_EQ(probeFormatVersion(write("a", std::string("QBZ\x1E\x00", 5))), 960u);
    EXPECT_EQ(probeFormatVersion(write("b", std::string("QBZ\x9E\x07rest", 9))), 960u);
    EXPECT_EQ(probeFormatVersion(write("c", std::string("QBZ\x1E\x48", 5))), 969u);
    // Four bytes end before the second version byte, so there is no version to report.
    EXPECT_EQ(probeFormatVersion(write("d", "QBZ\x1E")), std::nullopt);
    EXPECT_EQ(probeFormatVersion(write("e", std::string("QBY\x1E\x00", 5))), std::nullopt);
    EXPECT_EQ(probeFormatVersion((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(probeFormatVersion(dir.path().string()), std::nullopt);
}

}  // namespace
}  // namespace unqbz
