#include "platform/file_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace unqbz::platform {
namespace {

namespace fs = std::filesystem;

TEST(PendingTemporary, CommitReplacesAndRemoveCleansUp) {
    test::TempDir tmp;
    std::string target = (tmp / "f").string();
    std::ofstream(target) << "old";
    auto first = TemporaryFile::createBeside(target);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(first->name()).parent_path(), tmp.path());
    std::ofstream(first->name()) << "new";
    EXPECT_TRUE(first->commit(target));
    EXPECT_FALSE(fs::exists(first->name()));
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");

    // What a signal handler does: the temporary goes, the target stays.
    auto second = TemporaryFile::createBeside(target);
    ASSERT_TRUE(second);
    removePendingTemporaries();
    EXPECT_FALSE(fs::exists(second->name()));
    EXPECT_FALSE(second->commit(target));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Several at once (as several archives extracted in threads have them): each
// has a name of its own, a signal handler removes them all, and one going
// leaves the others.
TEST(PendingTemporary, SeveralAtOnceEachOnItsOwn) {
    test::TempDir tmp;
    const std::string target = (tmp / "f").string();
    std::ofstream(target) << "old";
    std::vector<TemporaryFile> files;
    for (int i = 0; i < 20; ++i) {
        auto file = TemporaryFile::createBeside(target);
        ASSERT_TRUE(file);
        EXPECT_EQ(fs::path(file->name()).filename().string().rfind(kTemporaryPrefix, 0), 0u);
        EXPECT_EQ(fs::path(file->name()).filename().string().size(), kTemporaryPrefix.size() + 6);
        files.push_back(std::move(*file));
    }
    files[0].discard();
    EXPECT_FALSE(fs::exists(files[0].name()));
    EXPECT_TRUE(fs::exists(files[1].name()));
    removePendingTemporaries();
    // The registered ones go; a few beyond the registry's slots may stay,
    // and go with their objects.
    size_t left = 0;
    for (size_t i = 1; i < files.size(); ++i) left += fs::exists(files[i].name()) ? 1 : 0;
    EXPECT_LT(left, 8u);
    files.clear();
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    // A new file's mode is the umask's, like any other new file.
    const mode_t old = ::umask(027);
    auto file = TemporaryFile::createBeside(target);
    ::umask(old);
    ASSERT_TRUE(file);
    struct stat st;
    ASSERT_EQ(::stat(file->name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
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
