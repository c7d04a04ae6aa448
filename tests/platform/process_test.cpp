/*
 * Runs small shell commands to check how a program's end is reported, then checks file lookup, the
 * path of the running program and the millisecond tick. The tests share no state.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "support/temp_dir.h"

namespace unqbz::platform {
namespace {

TEST(Process, RunsAProgramDirectlyAndReturnsItsStatus) {
    EXPECT_EQ(runProgramAndWait("/bin/sh", {"sh", "-c", "exit 3"}), 3);
    // A program ended by a signal reports 128 plus its number, here 137, as shells do.
    EXPECT_EQ(runProgramAndWait("/bin/sh", {"sh", "-c", "kill -9 $$"}), 128 + 9);
    // No shell is involved: the argument reaches the program as it is.
    EXPECT_EQ(runProgramAndWait("/bin/sh", {"sh", "-c", "test \"$1\" = 'a b;$(x)' && exit 4", "sh", "a b;$(x)"}), 4);
    // A program that cannot be started gives no value, distinct from any exit status.
    EXPECT_EQ(runProgramAndWait("/nonexistent/program", {"program"}), std::nullopt);
}

TEST(Process, FilesAndOwnPath) {
    test::TempDir dir;
    EXPECT_FALSE(regularFileExists(dir.path().string()));
    EXPECT_FALSE(regularFileExists((dir / "none").string()));
    EXPECT_TRUE(regularFileExists("/bin/sh"));
    std::string self = ownProgramPath("fallback");
    EXPECT_TRUE(std::filesystem::path(self).is_absolute());
    EXPECT_TRUE(regularFileExists(self));
}

TEST(Clock, TickAdvancesMonotonically) {
    uint32_t a = tickMs();
    uint32_t b = tickMs();
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFFF to 4 is 5.
    EXPECT_LT(static_cast<uint32_t>(b - a), 1000u * 60u);
}

}  // namespace
}  // namespace unqbz::platform
