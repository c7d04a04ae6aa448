// Key reading from a terminal: no echo while a question waits, the terminal's
// settings back after an answer and after a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;

// Runs a copy of the program with its input on a pseudo-terminal and its output in a file. The
// tests type on the master side or signal the process, and compare the terminal's settings with
// those read before the start. The settings belong to the terminal, not to a descriptor, so the
// test's own slave descriptor shows what the program changed, even after it has ended. A child
// from start has to be reaped with finish, which also gives its status.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(test::unqbzBinary(), dir / "unqbz");
        std::ofstream(dir / "a.qbz", std::ios::binary) << std::string("QBZ\x1E\x00", 5);
        // Exits with 5, the status the tests expect after the answer y.
        std::ofstream(dir / "unqbz0960") << "#!/bin/sh\nexit 5\n";
        fs::permissions(dir / "unqbz0960", fs::perms::owner_all);
        // The slave can be opened only after grantpt and unlockpt; O_NOCTTY keeps the terminal
        // from becoming the test's controlling one.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed halfway, so a descriptor may still be -1.
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // Starts the program on the terminal and waits until it asks its question.
    pid_t start() {
        std::string out = (dir / "out").string();
        std::string program = (dir / "unqbz").string();
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(slave, 0);
            dup2(fd, 1);
            chdir(dir.path().c_str());
            execl(program.c_str(), program.c_str(), "x", "a.qbz", static_cast<char*>(nullptr));
            // Reached only when exec fails; _exit skips the exit handlers inherited from the test
            // process.
            _exit(127);
        }
        // Gives up without a failure after about 5 seconds, leaving the verdict to the caller's
        // checks.
        for (int i = 0; i < 500 && test::readAll(dir / "out").find("[n]o") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The key mode follows the question; on a loaded machine (or under
        // the sanitizers) a moment later.
        for (int i = 0; i < 500 && (localFlags() & ECHO); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return pid;
    }
    tcflag_t localFlags() {
        struct termios t;
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
    int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal becomes 128 plus its number: SIGTERM, 15, gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    test::TempDir dir;
    int master = -1, slave = -1;
};

TEST_F(Terminal, KeysWithoutEchoAndSettingsRestoredAfterAnswer) {
    tcflag_t before = localFlags();
    ASSERT_TRUE(before & ECHO);
    pid_t pid = start();
    EXPECT_FALSE(localFlags() & ECHO);
    EXPECT_FALSE(localFlags() & ICANON);
    ASSERT_EQ(write(master, "y", 1), 1);  // one key, no Enter
    EXPECT_EQ(finish(pid), 5);
    EXPECT_EQ(localFlags(), before);
}

TEST_F(Terminal, SignalsRestoreTheTerminalAndEndWith255) {
    tcflag_t before = localFlags();
    for (int sig : {SIGINT, SIGABRT}) {
        pid_t pid = start();
        EXPECT_FALSE(localFlags() & ECHO);
        kill(pid, sig);
        // 255 means the program exited by itself; death by SIGINT would give 128 + 2 = 130.
        EXPECT_EQ(finish(pid), 255) << sig;
        EXPECT_EQ(localFlags(), before) << sig;
        std::string out = test::readAll(dir / "out");
        EXPECT_NE(out.find(sig == SIGINT ? "Interrupted" : "internal fault"), std::string::npos) << out;
    }
}

// Signals that end or stop the program by their default action still give the
// terminal back first; a stopped program takes key mode up again when continued.
TEST_F(Terminal, OtherSignalsRestoreTheTerminalAndKeepTheirDefaultAction) {
    tcflag_t before = localFlags();
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        pid_t pid = start();
        EXPECT_FALSE(localFlags() & ECHO);
        kill(pid, sig);
        EXPECT_EQ(finish(pid), 128 + sig) << sig;
        EXPECT_EQ(localFlags(), before) << sig;
    }
}

TEST_F(Terminal, StopAndContinueLeaveAndRetakeKeyMode) {
    tcflag_t before = localFlags();
    pid_t pid = start();
    EXPECT_FALSE(localFlags() & ECHO);
    kill(pid, SIGTSTP);
    int status = 0;
    pid_t got = 0;
    for (int i = 0; i < 300 && got == 0; ++i) {
        // WUNTRACED reports a stop as well as an end, and WNOHANG returns 0 while there is
        // neither, which bounds the wait at about 3 seconds.
        got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The default stop is discarded in an orphaned process group, for example; a child still
    // running is killed and reaped before the skip.
    if (got != pid || !WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        finish(pid);
        GTEST_SKIP() << "stop signals are not delivered here";
    }
    EXPECT_EQ(localFlags(), before);
    kill(pid, SIGCONT);
    // The program resumes some time after SIGCONT is sent, so the flag is polled.
    for (int i = 0; i < 300 && (localFlags() & ECHO); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(localFlags() & ECHO);
    ASSERT_EQ(write(master, "y", 1), 1);
    EXPECT_EQ(finish(pid), 5);
    EXPECT_EQ(localFlags(), before);
}

}  // namespace
}  // namespace unqbz
