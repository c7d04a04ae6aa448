// Encrypted and split archives through the real programs: qbzpack round
// trips with every cipher, the hidden cipher and volumes; the three ways a
// password arrives; wrong passwords; failing volumes; the password leaving
// the process's command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/entry.h"
#include "archive/format.h"
#include "app/standard_console.h"
#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

std::string line(MessageId id, std::initializer_list<FormatArg> args = {}) {
    return "\n" + format(StandardConsole::messageText(id), args);
}

bool shows(const ProgramResult& r, const std::string& what) { return r.output.find(what) != std::string::npos; }

#define EXPECT_SHOWS(result, what) EXPECT_TRUE(shows(result, what)) << "missing [" << (what) << "] in\n" << (result).output

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Text, binary and empty files in folders; small enough for volumes of a
// few bytes each, or larger for volumes that cut blocks.
std::map<std::string, std::string> makeTree(const fs::path& root, bool small) {
    std::string text;
    for (int i = 0; text.size() < (small ? 400u : 120000u); ++i) text += "line " + std::to_string(i % 89) + " of the sealed text.\n";
    std::map<std::string, std::string> files = {
        {"readme.txt", "A small text file.\n"},
        {"docs/text.txt", text},
        {"bin/data.bin", randomBytes(small ? 700 : 90000, 9)},
        {"empty.txt", ""},
    };
    for (auto& [name, bytes] : files) writeAll(root / name, bytes);
    return files;
}

struct SealedCase {
    const char* name;
    std::vector<std::string> pack;  // qbzpack options besides --password
    bool small;
    const char* cipher;    // what i shows: the cipher found
    bool hidden = false;
    size_t volumes = 1;    // at least this many files
};

class SealedRoundTrips : public ::testing::TestWithParam<SealedCase> {};

TEST_P(SealedRoundTrips, EveryCommandWorks) {
    ZoneGuard zone;
    TempDir tmp;
    const SealedCase& c = GetParam();
    const auto files = makeTree(tmp / "tree", c.small);
    const std::string password = "Zq9 sealed";
    std::vector<std::string> args = c.pack;
    const bool encrypted = std::string(c.cipher) != "none";
    if (encrypted) args.insert(args.end(), {"--password", password});
    args.push_back((tmp / "a.qbz").string());
    args.push_back((tmp / "tree").string());
    pack(args);
    EXPECT_TRUE(fs::exists(tmp / ("a." + std::string(c.volumes > 1001 ? "1000" : c.volumes > 1 ? "000" : "qbz"))));

    std::vector<std::string> extra = {"-y"};
    if (encrypted) extra.push_back("-np" + password);
    std::vector<std::string> x = {"x", (tmp / "a.qbz").string(), "-t" + (tmp / "out").string()};
    x.insert(x.end(), extra.begin(), extra.end());
    ProgramResult r = unqbz(x);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(treeOf(tmp / "out" / "tree"), files);
    EXPECT_EQ(r.output.find(password), std::string::npos);  // never shown
    if (encrypted) {
        EXPECT_SHOWS(r, line(20, {c.hidden ? "Unknown" : c.cipher}));
    }
    if (c.hidden) {
        EXPECT_GE(count(r.output, "\n" + format(StandardConsole::messageText(21), {c.cipher})), 1u) << r.output;
        EXPECT_LE(count(r.output, line(21, {}).substr(0, 12)), 6u);
    }
    expectTestAndVerboseListPass(tmp / "a.qbz", extra);
    std::vector<std::string> l = {"l", (tmp / "a.qbz").string()};
    l.insert(l.end(), extra.begin(), extra.end());
    ProgramResult listing = unqbz(l);
    EXPECT_EQ(listing.status, 0) << listing.output;
    for (auto& [name, bytes] : files) EXPECT_NE(listing.output.find("tree/" + name), std::string::npos) << name;
    l[0] = "i";
    ProgramResult info = unqbz(l);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find(std::string("Encryption:       ") + c.cipher), std::string::npos) << info.output;
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, SealedRoundTrips,
    ::testing::Values(SealedCase{"aes", {"--cipher", "1", "-b", "0", "-B", "65536"}, false, "AES/Rijndael"},
                      SealedCase{"blowfish", {"--cipher", "2", "-b", "0", "-B", "65536"}, false, "Blowfish"},
                      SealedCase{"cast128", {"--cipher", "3", "-k", "auto", "-l", "2"}, false, "CAST-128"},
                      SealedCase{"tripleDes", {"--cipher", "4", "-b", "0", "-B", "65536"}, false, "triple-DES"},
                      SealedCase{"serpent", {"--cipher", "5", "-c", "5,6"}, false, "Serpent"},
                      SealedCase{"twofish", {"--cipher", "6", "-b", "0", "-B", "65536"}, false, "Twofish"},
                      SealedCase{"hiddenSerpent", {"--cipher", "5", "--hidden"}, true, "Serpent", true},
                      SealedCase{"hiddenTripleDes", {"--cipher", "4", "--hidden", "-b", "0"}, false, "triple-DES", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Volume sizes that cut the directory (30), the encryption header (20: the
// salt), every unit and field (6: one byte per volume, more than a thousand
// volumes, so four-digit names too) and the blocks (20000).
INSTANTIATE_TEST_SUITE_P(
    Volumes, SealedRoundTrips,
    ::testing::Values(SealedCase{"plain30", {"--volume-size", "30"}, true, "none", false, 20},
                      SealedCase{"plain20000", {"--volume-size", "20000", "-b", "0", "-B", "65536"}, false, "none", false, 3},
                      SealedCase{"aes20", {"--cipher", "1", "--volume-size", "20"}, true, "AES/Rijndael", false, 20},
                      SealedCase{"twofish6", {"--cipher", "6", "--volume-size", "6"}, true, "Twofish", false, 1002},
                      SealedCase{"hiddenBlowfish7000", {"--cipher", "2", "--hidden", "--volume-size", "7000"}, false,
                                 "Blowfish", true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// An encrypted archive of the small tree in tmp/a.qbz.
std::map<std::string, std::string> packSealed(const TempDir& tmp, const std::string& password,
                                              std::vector<std::string> options = {"--cipher", "6"}) {
    auto files = makeTree(tmp / "tree", true);
    options.insert(options.end(), {"--password", password, (tmp / "a.qbz").string(), (tmp / "tree").string()});
    pack(options);
    return files;
}

TEST(Passwords, PipedThroughStandardInput) {
    TempDir tmp;
    const auto files = packSealed(tmp, "piped secret");
    ProgramResult r = unqbz({"x", "a.qbz", "-y", "-tout"}, "piped secret\n", tmp.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(treeOf(tmp / "out" / "tree"), files);
    EXPECT_EQ(r.output.find("piped secret"), std::string::npos);
    // The prompt takes up to 384 characters; -np takes up to 383.
    TempDir longest;
    const std::string p384(384, 'L');
    const auto same = packSealed(longest, p384);
    ProgramResult typed = unqbz({"x", "a.qbz", "-y", "-tout"}, p384 + "\n", longest.path());
    EXPECT_EQ(typed.status, 0) << typed.output;
    EXPECT_EQ(treeOf(longest / "out" / "tree"), same);
    EXPECT_EQ(unqbz({"l", "a.qbz", "-np" + p384}, "", longest.path()).status, exitBadCommandLine);
}

TEST(Passwords, LongestCommandLinePassword) {
    TempDir tmp;
    std::string p383;
    for (int i = 0; i < 383; ++i) p383 += static_cast<char>('!' + i % 90);
    const auto files = packSealed(tmp, p383, {"--cipher", "3", "--hidden"});
    ProgramResult r = unqbz({"x", "a.qbz", "-y", "-tout", "-np" + p383}, "", tmp.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(treeOf(tmp / "out" / "tree"), files);
}

TEST(Passwords, WrongOrEmptyPasswordsStopTheRun) {
    // Fixed salts keep the wrong password wrong for every cipher (one wrong
    // password in 256 passes a cipher's one-byte check).
    const std::string salt = "00112233445566778899AABBCCDDEEFF";
    TempDir tmp;
    packSealed(tmp, "right", {"--cipher", "5", "--salt", salt});
    TempDir hidden;
    packSealed(hidden, "right", {"--cipher", "5", "--hidden", "--salt", salt});
    struct Case {
        const TempDir* dir;
        std::vector<std::string> args;
        std::string input;
        MessageId message;
        size_t trials;
    };
    const Case cases[] = {
        {&tmp, {"-npwrong"}, "", 23, 0},
        {&hidden, {"-npwrong"}, "", 23, 6},
        {&tmp, {}, "wrong\n", 23, 0},
        {&tmp, {}, "\n", 6, 0},
        {&hidden, {}, "", 6, 0},
    };
    for (const Case& c : cases) {
        for (const char* command : {"x", "l", "v"}) {
            std::vector<std::string> args = {command, "a.qbz", "-y", "-tout"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ProgramResult r = unqbz(args, c.input, c.dir->path());
            SCOPED_TRACE(std::string(command) + " " + (c.args.empty() ? c.input : c.args[0]));
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_SHOWS(r, line(c.message));
            EXPECT_EQ(count(r.output, "\n" + std::string(StandardConsole::messageText(21)).substr(0, 10)), c.trials);
            EXPECT_FALSE(fs::exists(c.dir->path() / "out")) << r.output;
        }
    }
}

// The prompt on a terminal: no echo while the password is typed, the
// terminal as it was afterwards.
TEST(Passwords, TypedAtTheTerminalPrompt) {
    TempDir tmp;
    const auto files = packSealed(tmp, "typed secret");
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before;
    ::tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ECHO);
    const std::string out = (tmp / "stdout").string(), program = unqbzBinary().string();
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(slave, 0);
        ::dup2(fd, 1);
        if (::chdir(tmp.path().c_str()) != 0) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "x", "a.qbz", "-y", "-tout", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool asked = false;
    for (int i = 0; i < 1000 && !asked; ++i) {
        asked = readAll(out).find("Password: ") != std::string::npos;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(asked) << readAll(out);
    struct termios during;
    ::tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & ECHO);
    const std::string keys = "typed secret\r";
    EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(out);
    EXPECT_EQ(treeOf(tmp / "out" / "tree"), files);
    EXPECT_EQ(readAll(out).find("typed"), std::string::npos);
    // Nothing typed came back through the terminal either.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[256];
    const ssize_t n = ::read(master, echoed, sizeof echoed);
    EXPECT_EQ(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0).find("typed"), std::string::npos);
    struct termios after;
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    ::close(slave);
    ::close(master);
}

// A split archive whose first volume holds the directory, the first block of
// big.txt and a little more: the file is being replaced when the second
// volume is needed.
struct SplitRun {
    explicit SplitRun(bool encrypted) {
        std::string text;
        for (int i = 0; text.size() < 200000; ++i) text += "row " + std::to_string(i * 7919 % 10007) + " of many\n";
        writeAll(tmp / "src" / "big.txt", text);
        content = text;
        std::vector<std::string> options = {"-b", "0", "-B", "65536", "-c", "2,7"};
        if (encrypted) options.insert(options.end(), {"--cipher", "1", "--password", "pw"});
        // The first block's digest (32 bytes) ends the first block.
        std::vector<std::string> probe = options;
        probe.insert(probe.end(), {(tmp / "probe.qbz").string(), (tmp / "src" / "big.txt").string()});
        ProgramResult p = runProgram(qbzpackBinary(), probe);
        const size_t at = p.output.find("block digests at ");
        EXPECT_NE(at, std::string::npos) << p.output;
        const size_t firstDigest = std::stoul(p.output.substr(at + 17));
        // Encrypted, the first volume ends with a whole cipher unit (after
        // the 37 bytes of signature, salt and check block): the decrypting
        // stream finishes a cut unit at once and would want the next volume
        // early.
        const size_t volumeSize = 37 + (firstDigest + 32 + 100 - 37 + 15) / 16 * 16;
        options.insert(options.end(), {"--volume-size", std::to_string(volumeSize), (tmp / "s.qbz").string(),
                                       (tmp / "src" / "big.txt").string()});
        pack(options);
        EXPECT_TRUE(fs::exists(tmp / "s.001"));
        writeAll(tmp / "out" / "big.txt", "old content");
    }
    void expectOldFileKept() {
        EXPECT_EQ(readAll(tmp / "out" / "big.txt"), "old content");
        for (auto& e : fs::directory_iterator(tmp / "out")) EXPECT_EQ(e.path().filename(), "big.txt");
    }
    TempDir tmp;
    std::string content;
};

TEST(Volumes, AllPresentAndAcceptedExtractsEverything) {
    SplitRun run(true);
    // Without -y: the overwrite question, then the volume questions ("a" for all).
    ProgramResult r = unqbz({"x", "s.qbz", "-tout", "-nppw"}, "ya", run.tmp.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(readAll(run.tmp / "out" / "big.txt") == run.content);
    EXPECT_EQ(count(r.output, "s.00"), 1u) << r.output;  // asked once, for s.000
}

TEST(Volumes, MissingRefusedOrWrongVolumeStopsTheRun) {
    struct Case {
        const char* name;
        bool encrypted;
        std::string input;
        bool remove, damage;
        MessageId kind;  // 10: missing or refused, 7: damaged
    };
    const Case cases[] = {
        {"missing", false, "", true, false, 10},
        {"refused", true, "yn", false, false, 10},
        {"wrong header", false, "", false, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitRun run(c.encrypted);
        if (c.remove) fs::remove(run.tmp / "s.000");
        if (c.damage) {
            std::string second = readAll(run.tmp / "s.000");
            second[4] = 1;
            writeAll(run.tmp / "s.000", second);
        }
        std::vector<std::string> args = {"x", "s.qbz", "-tout", "-nppw"};
        if (c.input.empty()) args.push_back("-y");
        ProgramResult r = unqbz(args, c.input, run.tmp.path());
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_SHOWS(r, line(37, {"s.000"}) + line(c.kind));
        run.expectOldFileKept();
        for (const char* command : {"t", "v"}) {
            args[0] = command;
            ProgramResult t = unqbz(args, c.input.substr(c.input.empty() ? 0 : 1), run.tmp.path());
            EXPECT_EQ(t.status, 1) << command << t.output;
            EXPECT_SHOWS(t, line(37, {"s.000"}) + line(c.kind));
        }
    }
}

// Runs unqbz with pipes for standard input and output; returns when the
// output shows `until`, leaving the program waiting.
struct LiveRun {
    LiveRun(const std::vector<std::string>& args, const fs::path& dir) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            std::vector<std::string> store = {unqbzBinary().string()};
            store.insert(store.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
    // Reads output until it holds `until`; false at its end or after 60 s
    // without news, so a changed text cannot hang the suite.
    bool waitFor(const std::string& until) {
        char buffer[4096];
        while (text.find(until) == std::string::npos) {
            struct pollfd ready = {output, POLLIN, 0};
            if (::poll(&ready, 1, 60000) <= 0) return false;
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int finish(const std::string& keys) {
        EXPECT_EQ(::write(input, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        ::close(input);
        waitFor("\x01");  // to the end of the output
        ::close(output);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string text;
};

TEST(Passwords, CommandLinePasswordLeavesTheProcessList) {
    TempDir tmp;
    const std::string password = "cmdline-Secret-42";
    // A large archive; the second file exists already, so the run waits at
    // its overwrite question after decoding the first one.
    packRecipe(tmp / "big.json", R"({"blockSizeCode": 0, "blockBytes": 500000, "kind": "plain",
      "cipher": 6, "password": ")" + password + R"(",
      "entries": [{"name": "large.bin", "random": 6000000, "seed": 3}, {"name": "last.txt", "text": "new"}]})",
               tmp / "big.qbz");
    writeAll(tmp / "out" / "last.txt", "old");
    LiveRun run({"x", "big.qbz", "-tout", "-np" + password}, tmp.path());
    ASSERT_TRUE(run.waitFor("Overwrite")) << run.text;
    const std::string cmdline = readAll("/proc/" + std::to_string(run.pid) + "/cmdline");
    EXPECT_NE(cmdline.find("big.qbz"), std::string::npos);
    EXPECT_NE(cmdline.find("-np"), std::string::npos);
    EXPECT_EQ(cmdline.find(password), std::string::npos);
    EXPECT_EQ(cmdline.find("Secret"), std::string::npos);
    EXPECT_EQ(run.finish("y"), 0) << run.text;
    EXPECT_EQ(fs::file_size(tmp / "out" / "large.bin"), 6000000u);
    EXPECT_EQ(readAll(tmp / "out" / "last.txt"), "new");
}

}  // namespace
}  // namespace unqbz::test
