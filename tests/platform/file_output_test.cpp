#include "platform/file_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace unqbz::platform {
namespace {

namespace fs = std::filesystem;

TEST(PendingTemporary, CommitReplacesAndRemoveCleansUp) {
    test::TempDir tmp;
    std::string target = (tmp / "f").string();
    std::ofstream(target) << "old";
    auto first = createTemporaryBeside(target);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(*first).parent_path(), tmp.path());
    std::ofstream(*first) << "new";
    EXPECT_TRUE(commitPendingTemporary(target));
    EXPECT_FALSE(fs::exists(*first));
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");

    // What a signal handler does: the temporary goes, the target stays.
    auto second = createTemporaryBeside(target);
    ASSERT_TRUE(second);
    removePendingTemporary();
    EXPECT_FALSE(fs::exists(*second));
    EXPECT_FALSE(commitPendingTemporary(target));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(FileTimes, LastWriteTimeIsSetAndAccessTimeKept) {
    test::TempDir tmp;
    std::string f = (tmp / "f").string();
    std::ofstream(f) << "x";
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_TRUE(setLastWriteTime(f, 1235835078, 500));
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1235835078);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_TRUE(clearWriteBits(f));
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_TRUE(isFile(f));
    EXPECT_FALSE(isDirectory(f));
    EXPECT_TRUE(isDirectory(tmp.path().string()));
    EXPECT_FALSE(isFile(tmp.path().string()));
    EXPECT_FALSE(setLastWriteTime((tmp / "missing").string(), 0));
}

}  // namespace
}  // namespace unqbz::platform
