// Output that suits where it goes: clean lines into a pipe, progress in place
// on a terminal, and rows that fit the terminal's width so that redraws leave
// nothing behind (checked on the screen of a real terminal emulator, tmux).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "app/standard_console.h"
#include "e2e/e2e_support.h"
#include "platform/text_encoding.h"

namespace unqbz::test {
namespace {

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command line.
std::string shellOutput(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The rows a terminal shows between line starts: carriage returns and line
// feeds end a row, a backspace steps back; widths count UTF-8 characters.
std::vector<size_t> rowLengths(const std::string& output) {
    std::vector<size_t> rows(1, 0);
    size_t column = 0;
    for (size_t i = 0; i < output.size(); i += platform::utf8CharacterLength(output, i)) {
        const char c = output[i];
        if (c == '\n' || c == '\r') {
            rows.push_back(0);
            column = 0;
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
        } else {
            ++column;
            rows.back() = std::max(rows.back(), column);
        }
    }
    return rows;
}

void packTwoBlocks(const fs::path& dir) {
    packRecipe(dir / "p.json", R"({"blockSizeCode": 0, "blockBytes": 100000,
      "entries": [{"name": "a-folder-with-a-long-name/and-a-file-with-an-even-longer-name.txt", "text": "alpha"},
                  {"name": "big.bin", "random": 150000}]})",
               dir / "p.qbz");
}

TEST(Screen, PipesGetCleanLines) {
    TempDir tmp;
    packTwoBlocks(tmp.path());
    const std::string program = shellQuoted(unqbzBinary().string());
    for (const std::string command : {"x p.qbz -y -v -tout", "v p.qbz", "t p.qbz", "l p.qbz"}) {
        SCOPED_TRACE(command);
        std::string out = shellOutput("cd " + shellQuoted(tmp.path().string()) + " && " + program + " " + command + " | cat");
        EXPECT_NE(out.find("Archive p.qbz"), std::string::npos) << out;
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
        // Nor blanks that pad a line for a redraw (the listing keeps its columns).
        if (command[0] != 'l') {
            EXPECT_EQ(out.find(" \n"), std::string::npos) << out;
        }
    }
}

TEST(Screen, OnATerminalEveryRowFitsItsWidth) {
    TempDir tmp;
    packTwoBlocks(tmp.path());
    for (unsigned columns : {80u, 50u}) {
        SCOPED_TRACE(columns);
        fs::remove_all(tmp / "out");
        ProgramResult r = runOnTerminal(unqbzBinary(), {"x", "p.qbz", "-y", "-v", "-tout"}, tmp.path(), columns);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.output.find("\rExtracting"), std::string::npos) << r.output;  // in place
        // The banner's rules are not redrawn; every console row after them fits.
        const size_t start = r.output.rfind(std::string(79, '-'));
        ASSERT_NE(start, std::string::npos);
        for (size_t length : rowLengths(r.output.substr(start + 79))) EXPECT_LT(length, columns) << r.output;
    }
}

// A tmux server of its own with one window of the given size.
class Tmux {
public:
    static std::optional<fs::path> program() {
        const char* path = std::getenv("PATH");
        std::string paths = path ? path : "/usr/bin:/bin";
        for (size_t start = 0; start <= paths.size();) {
            size_t end = paths.find(':', start);
            if (end == std::string::npos) end = paths.size();
            fs::path candidate = fs::path(paths.substr(start, end - start)) / "tmux";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return std::nullopt;
    }
    Tmux(const fs::path& program, const fs::path& dir, unsigned columns, const std::string& command)
        : program_(program), socket_("unqbz-test-" + std::to_string(std::random_device{}())) {
        run({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", "30", "-c", dir.string(), command});
    }
    ~Tmux() { run({"kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::vector<std::string> screen() {
        std::vector<std::string> rows;
        std::istringstream in(run({"capture-pane", "-p", "-t", "t"}).output);
        for (std::string row; std::getline(in, row);) rows.push_back(row);
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
    bool shows(const std::string& text) {
        for (const std::string& row : screen())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    // Waits up to ten seconds for the condition.
    template <typename Condition>
    bool waitUntil(Condition condition) {
        for (int i = 0; i < 1000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // True while the program in the window reads single keys (its question waits).
    bool readsKeys() {
        std::string tty = run({"display", "-p", "-t", "t", "#{pane_tty}"}).output;
        while (!tty.empty() && tty.back() == '\n') tty.pop_back();
        int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
        if (fd < 0) return false;
        struct termios t;
        bool keys = ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0;
        ::close(fd);
        return keys;
    }
    void keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys", "-t", "t"};
        args.insert(args.end(), keys.begin(), keys.end());
        run(args);
    }
    void text(const std::string& text) { run({"send-keys", "-t", "t", "-l", text}); }

private:
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-u", "TMUX", program_.string(), "-L", socket_, "-f", "/dev/null"});
        return runProgram("/usr/bin/env", args);
    }
    fs::path program_;
    std::string socket_;
};

// The overwrite question of a long name, answered with r, Ctrl-W, a new name
// and Enter: the question fits its row, and afterwards no row holds anything
// of the question or of the name editor.
TEST(Screen, RenameAnswerLeavesNoStrayText) {
    std::optional<fs::path> tmux = Tmux::program();
    if (!tmux) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    for (unsigned columns : {80u, 50u}) {
        SCOPED_TRACE(columns);
        TempDir tmp;
        const std::string entry = "documents/quarterly-report-final-version.txt";
        packRecipe(tmp / "o.json", R"({"entries": [{"name": ")" + entry + R"(", "text": "new"}]})", tmp / "o.qbz");
        writeAll(tmp / "output-folder" / entry, "old");
        const std::string command =
            shellQuoted(unqbzBinary().string()) + " x o.qbz -toutput-folder; echo \"[ended $?]\"; sleep 60";
        Tmux screen(*tmux, tmp.path(), columns, command);
        ASSERT_TRUE(screen.waitUntil([&] { return screen.shows("Overwrite") && screen.readsKeys(); }))
            << ::testing::PrintToString(screen.screen());

        // The question stands on one row, whole up to its keys.
        const std::vector<std::string> asked = screen.screen();
        size_t rows = 0;
        for (const std::string& row : asked) {
            if (row.find("Overwrite") == std::string::npos) continue;
            ++rows;
            EXPECT_LT(platform::utf8CharacterCount(row), columns) << row;
            if (columns == 80) {
                EXPECT_NE(row.find("skip all:"), std::string::npos) << row;
            }
        }
        EXPECT_EQ(rows, 1u) << ::testing::PrintToString(asked);
        EXPECT_EQ(asked.back().find("Overwrite"), 0u) << ::testing::PrintToString(asked);

        screen.keys({"r"});
        ASSERT_TRUE(screen.waitUntil([&] { return screen.shows("New name:"); }));
        screen.keys({"C-w"});
        screen.text("renamed.txt");
        screen.keys({"Enter"});
        ASSERT_TRUE(screen.waitUntil([&] { return screen.shows("[ended"); })) << ::testing::PrintToString(screen.screen());

        const std::vector<std::string> after = screen.screen();
        for (const std::string& row : after)
            for (const char* stray : {"Overwrite", "skip all", "New name", "renamed", "quarterly"})
                EXPECT_EQ(row.find(stray), std::string::npos) << stray << " in " << ::testing::PrintToString(after);
        EXPECT_TRUE(screen.shows("[ended 0]")) << ::testing::PrintToString(after);
        EXPECT_TRUE(screen.shows("bytes written")) << ::testing::PrintToString(after);
        EXPECT_EQ(readAll(tmp / "output-folder" / "documents" / "renamed.txt"), "new");
        EXPECT_EQ(readAll(tmp / "output-folder" / entry), "old");
    }
}

}  // namespace
}  // namespace unqbz::test
