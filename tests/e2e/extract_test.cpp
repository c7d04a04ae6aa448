// x, t and v of the real program on archives made by qbzpack.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "archive/format.h"
#include "app/standard_console.h"
#include "e2e/e2e_support.h"

namespace unqbz::test {
namespace {

// A tree with text, binary, empty, nested and read-only files.
std::map<std::string, std::string> makeTree(const fs::path& root, bool extendedNames) {
    // The 3000 lines come to 116,690 bytes, more than the 65536 that some packings give to -B,
    // while i % 97 keeps the text repetitive.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the guide, said the reader.\n";
    std::map<std::string, std::string> files = {
        {"readme.txt", "A small text file.\n"},
        {"docs/guide.txt", text},
        {"bin/data.bin", randomBytes(150000, 7)},
        {"empty.txt", ""},
        {"docs/empty", ""},
        {"deep/a/b/c/note.md", "# deep\n"},
        {"Mixed-Case_name ~1.TXT", std::string(1000, 'x') + randomBytes(64, 3)},
        {"locked.txt", "read only\n"},
    };
    // The bytes C3 A9 are one UTF-8 letter, which Windows-1252 can hold. The space after \xa9 also
    // ends the escape; a hex digit there would be read as part of it.
    if (extendedNames) files["caf\xc3\xa9 & co.txt"] = "extended alphabet\n";
    for (auto& [name, bytes] : files) writeAll(root / name, bytes);
    // The times are set once every file is written, because a later write would move the
    // modification time again.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            // The first element is the access time and the second the modification time, which the
            // tests read back through mtimeOf.
            struct timespec times[2] = {{fixtureSeconds, 0}, {fixtureSeconds, 0}};
            ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
        }
    // Without further options this call replaces the whole mode, so no write bit is left. It comes
    // after writeAll, which needs the file writable.
    fs::permissions(root / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return files;
}

struct RoundTrip {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Placed ahead of the archive and the folder on the qbzpack command line.
    std::vector<std::string> options;
    bool extendedNames;
};

class RoundTrips : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, FilesTimesAndReadOnlyBitComeBack) {
    // The archive stores local time without a zone. Both programs inherit TZ, so UTC must be set
    // before either starts for the restored time to equal fixtureSeconds.
    ZoneGuard zone;
    TempDir tmp;
    const RoundTrip& c = GetParam();
    auto files = makeTree(tmp / "tree", c.extendedNames);
    std::vector<std::string> args = c.options;
    args.push_back((tmp / "a.qbz").string());
    args.push_back((tmp / "tree").string());
    pack(args);

    // The tree's names are UTF-8; qbzpack stores them in Windows-1252, the
    // code page unqbz converts from by default.
    ProgramResult x = unqbz({"x", (tmp / "a.qbz").string(), "-y", "-t" + (tmp / "out").string()});
    EXPECT_EQ(x.status, 0) << x.output;
    // Comparing the maps catches a missing, an extra and an altered file alike. Archive names
    // start with the packed folder's own name, hence out/tree.
    EXPECT_EQ(treeOf(tmp / "out" / "tree"), files);
    for (auto& [name, bytes] : files) EXPECT_EQ(mtimeOf(tmp / "out" / "tree" / name), fixtureSeconds) << name;
    // Two files are checked so that neither dropping the bit nor setting it on everything would
    // pass.
    EXPECT_TRUE(isReadOnly(tmp / "out" / "tree" / "locked.txt"));
    EXPECT_FALSE(isReadOnly(tmp / "out" / "tree" / "readme.txt"));
    expectTestAndVerboseListPass(tmp / "a.qbz");
}

// The rows change several options together instead of trying every combination. Both -b values and
// all three -k kinds occur with and without -S, except that plain with -b 4 has no -S row.
INSTANTIATE_TEST_SUITE_P(
    Packings, RoundTrips,
    ::testing::Values(RoundTrip{"code0_plain_blocks", {"-b", "0", "-B", "65536"}, false},
                      RoundTrip{"code4_plain_extended", {"-b", "4", "-c", "5,6"}, true},
                      RoundTrip{"code0_stored_lzp1", {"-b", "0", "-k", "stored", "-z", "1", "-s", "20000", "-l", "0"}, false},
                      RoundTrip{"code4_lzp_lzp2", {"-b", "4", "-k", "lzp", "-z", "2", "-p", "3", "-s", "50000", "-l", "2"}, true},
                      RoundTrip{"code0_lzp_storedpayload", {"-b", "0", "-k", "lzp", "-S", "-B", "65536", "-c", "1,3"}, false},
                      RoundTrip{"code4_stored_storedpayload", {"-b", "4", "-k", "stored", "-S", "-l", "2", "-c", "7,4"}, false},
                      RoundTrip{"code0_plain_lzp1_storedpayload", {"-b", "0", "-z", "1", "-S", "-s", "30000", "-a", "1"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recipes, RingReferencesAndChosenSubBlocks) {
    ZoneGuard zone;
    TempDir tmp;
    // The pieces follow decoding order. Ring [0, 3] gives "abc", the first 3 bytes of sub-block 0;
    // ring [1, 5] gives "abcXY", the first 5 of sub-block 1, whose output is "abcXYZ". A
    // referenced run therefore precedes its sub-block's own text and counts as part of its output.
    std::string expected = "abcdefgh" + std::string("abc") + "XYZ" + "abcXY" + "tail of the third sub-block" +
                           "stored bytes" + std::string(4000, 'q');
    // The entries carry sizes instead of text because the blocks supply the bytes. The second
    // block yields 12 + 4000 = 4012 bytes and the first the other 46, so the file boundary falls
    // on the block boundary. Changing any text means changing these sizes too.
    packRecipe(tmp / "r.json", R"({"level": 1, "blockSizeCode": 0, "dataCheck": 6, "blockCheck": 2,
      "entries": [{"name": "ring.txt", "size": )" + std::to_string(expected.size() - 4012) + R"(, "attributes": 1},
                  {"name": "second.txt", "size": 4012}],
      "blocks": [
        {"subBlocks": [{"kind": "plain", "text": "abcdefgh"},
                       {"kind": "plain", "text": "XYZ", "ring": [0, 3]},
                       {"kind": "lzp", "text": "tail of the third sub-block", "ring": [1, 5]}]},
        {"lzpMode": 2, "lzpParam": 1, "storedPayload": true,
         "subBlocks": [{"kind": "stored", "text": "stored bytes"}, {"kind": "lzp", "text": "q", "repeat": 4000}]}]})",
               tmp / "r.qbz");
    ProgramResult x = unqbz({"x", (tmp / "r.qbz").string(), "-t" + (tmp / "out").string(), "-y"});
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(readAll(tmp / "out" / "ring.txt") + readAll(tmp / "out" / "second.txt"), expected);
    // This is the effect of "attributes": 1 in the recipe; second.txt has no such value.
    EXPECT_TRUE(isReadOnly(tmp / "out" / "ring.txt"));
    EXPECT_EQ(unqbz({"v", (tmp / "r.qbz").string()}).status, 0);
}

// Two blocks; the stored digest of the second one is altered.
void packDamagedDigest(const TempDir& tmp) {
    // Explicit blocks put each file in a block of its own. Index 1 counts from zero, and only the
    // digest is altered: the data still decodes to the right text, which the extraction checks
    // rely on.
    packRecipe(tmp / "d.json", R"({"blockSizeCode": 0, "dataCheck": 2, "blockCheck": 7,
      "entries": [{"name": "one.txt", "text": "first block\n"}, {"name": "two.txt", "text": "second block\n"}],
      "blocks": [{"subBlocks": [{"text": "first block\n"}]}, {"subBlocks": [{"text": "second block\n"}]}],
      "corruptBlockDigests": [1]})",
               tmp / "d.qbz");
}

TEST(BlockDigests, VerifyStopsAndExtractWritesButFails) {
    TempDir tmp;
    packDamagedDigest(tmp);
    // The message takes the same zero-based block number as the recipe, and the leading newline
    // requires it to start a line.
    const std::string mismatch = "\n" + format(StandardConsole::messageText(38), {1u});
    ProgramResult v = unqbz({"v", (tmp / "d.qbz").string()});
    EXPECT_EQ(v.status, 1) << v.output;
    EXPECT_NE(v.output.find(mismatch), std::string::npos) << v.output;
    EXPECT_EQ(v.output.find(format(StandardConsole::messageText(16), {})), std::string::npos) << v.output;
    EXPECT_EQ(unqbz({"t", (tmp / "d.qbz").string()}).status, 0);  // the quick form does not decode
    // The first element spells out the vector type so that the second can be plain braces.
    // Extraction must behave the same with and without -ic.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-ic"}}) {
        // A new folder for each pass, so files left by the first cannot satisfy the checks of the
        // second.
        TempDir out;
        std::vector<std::string> args = {"x", (tmp / "d.qbz").string(), "-y", "-t" + out.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramResult x = unqbz(args);
        // A digest mismatch shows in the exit status but discards nothing: both files are written
        // in full.
        EXPECT_EQ(x.status, 1) << x.output;
        EXPECT_NE(x.output.find(mismatch), std::string::npos) << x.output;
        EXPECT_EQ(readAll(out / "one.txt"), "first block\n");
        EXPECT_EQ(readAll(out / "two.txt"), "second block\n");
    }
}

TEST(Times, StoredLocalTimeIsShiftedByTheZone) {
    // In a POSIX zone string, EST5 means five hours behind UTC with no summer time, so the
    // expected shift does not depend on the date.
    ZoneGuard zone("EST5");
    TempDir tmp;
    packRecipe(tmp / "t.json", R"({"entries": [{"name": "t.txt", "text": "time"}]})", tmp / "t.qbz");
    ASSERT_EQ(unqbz({"x", (tmp / "t.qbz").string(), "-t" + (tmp / "out").string(), "-y"}).status, 0);
    // The recipe names no time, so the fixture's is stored. 15:31:18 local is 20:31:18 UTC, which
    // is 1235835078 + 18000 seconds.
    EXPECT_EQ(mtimeOf(tmp / "out" / "t.txt"), fixtureSeconds + 5 * 3600);
}

// An archive of f1.txt and f2.txt over existing copies.
struct OverwriteRun {
    const char* name;
    // Fed to standard input; the answers are used in archive order, f1.txt first.
    std::string keys;
    const char* f1;
    const char* f2;
    int status;
    const char* renamed;  // contents of out/g.txt, or null when it must not exist
};

class OverwriteAnswers : public ::testing::TestWithParam<OverwriteRun> {};

TEST_P(OverwriteAnswers, KeysDecide) {
    const OverwriteRun& c = GetParam();
    TempDir tmp;
    packRecipe(tmp / "o.json", R"({"entries": [{"name": "f1.txt", "text": "new1"}, {"name": "f2.txt", "text": "new2"}]})",
               tmp / "o.qbz");
    writeAll(tmp / "out" / "f1.txt", "old1");
    writeAll(tmp / "out" / "f2.txt", "old2");
    // Running inside tmp with a relative -t makes the first path out/f1.txt, exactly ten
    // characters, which the rename row counts on.
    ProgramResult x = unqbz({"x", "o.qbz", "-tout"}, c.keys, tmp.path());
    EXPECT_EQ(x.status, c.status) << x.output;
    EXPECT_EQ(readAll(tmp / "out" / "f1.txt"), c.f1);
    EXPECT_EQ(readAll(tmp / "out" / "f2.txt"), c.f2);
    if (c.renamed) EXPECT_EQ(readAll(tmp / "out" / "g.txt"), c.renamed);
    else EXPECT_FALSE(fs::exists(tmp / "out" / "g.txt"));
    // rfind from position 0 can match only at the start, so this is a prefix test: no file named
    // .unqbz... may remain, not even after quitting.
    for (auto& e : fs::directory_iterator(tmp / "out")) EXPECT_NE(e.path().filename().string().rfind(".unqbz", 0), 0u);
}

// A single "a" or "e" settles both files. In the rename row, ten backspaces erase out/f1.txt, the
// new name ends with a carriage return, and "n" then keeps f2.txt. End of input counts as no and
// still succeeds; only quitting gives status 1, after f1.txt has been replaced.
INSTANTIATE_TEST_SUITE_P(
    Keys, OverwriteAnswers,
    ::testing::Values(OverwriteRun{"yes", "yy", "new1", "new2", 0, nullptr},
                      OverwriteRun{"no", "nn", "old1", "old2", 0, nullptr},
                      OverwriteRun{"all", "a", "new1", "new2", 0, nullptr},
                      OverwriteRun{"quit", "yq", "new1", "old2", 1, nullptr},
                      OverwriteRun{"rename", "r" + std::string(10, '\b') + "out/g.txt\rn", "old1", "old2", 0, "new1"},
                      OverwriteRun{"skipAll", "e", "old1", "old2", 0, nullptr},
                      OverwriteRun{"endOfInput", "", "old1", "old2", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, AssumeYesOverwritesWithoutAsking) {
    TempDir tmp;
    packRecipe(tmp / "o.json", R"({"entries": [{"name": "f1.txt", "text": "new1"}]})", tmp / "o.qbz");
    writeAll(tmp / "out" / "f1.txt", "old1");
    // Input is empty, which without -y would keep the old file, so new contents can only come from
    // the option.
    EXPECT_EQ(unqbz({"x", "o.qbz", "-tout", "-y"}, "", tmp.path()).status, 0);
    EXPECT_EQ(readAll(tmp / "out" / "f1.txt"), "new1");
}

TEST(Options, MissingOutputFolderIsCreatedOnlyWhenAllowed) {
    TempDir tmp;
    packRecipe(tmp / "o.json", R"({"entries": [{"name": "d/f.txt", "text": "f"}]})", tmp / "o.qbz");
    // Both new and deeper are missing. Refusing must fail the run before even the outer folder is
    // made.
    EXPECT_EQ(unqbz({"x", "o.qbz", "-tnew/deeper"}, "n", tmp.path()).status, 1);
    EXPECT_FALSE(fs::exists(tmp / "new"));
    // One "y" is enough for new, deeper and the archive's own folder d.
    EXPECT_EQ(unqbz({"x", "o.qbz", "-tnew/deeper"}, "y", tmp.path()).status, 0);
    EXPECT_EQ(readAll(tmp / "new" / "deeper" / "d" / "f.txt"), "f");
    EXPECT_EQ(unqbz({"x", "o.qbz", "-tother/"}, "", tmp.path()).status, 1);  // end of input: no
    EXPECT_EQ(unqbz({"x", "o.qbz", "-tother/", "-y"}, "", tmp.path()).status, 0);
    EXPECT_EQ(readAll(tmp / "other" / "d" / "f.txt"), "f");
}

TEST(Options, TwoCharacterOutputFoldersAreFolders) {
    // A one-letter folder with a separator or a dot after it is a folder like
    // any other: created when missing, the files inside it.
    struct Case { const char* option; const char* file; };
    // A backslash separates folders just as a slash does, while the dot in "q." stays part of the
    // folder's name.
    for (Case c : {Case{"-tq/", "q/f.txt"}, {"-tq\\", "q/f.txt"}, {"-tq.", "q./f.txt"}, {"-t.\\", "f.txt"},
                   {"-t./", "f.txt"}, {"-t./q", "q/f.txt"}}) {
        TempDir tmp;
        packRecipe(tmp / "o.json", R"({"entries": [{"name": "f.txt", "text": "f"}]})", tmp / "o.qbz");
        ProgramResult x = unqbz({"x", "o.qbz", c.option, "-y"}, "", tmp.path());
        EXPECT_EQ(x.status, 0) << c.option << ": " << x.output;
        EXPECT_EQ(readAll(tmp / c.file), "f") << c.option;
        // The count catches a file put in the wrong place, such as qf.txt beside the archive.
        EXPECT_EQ(treeOf(tmp.path()).size(), 3u) << c.option;  // o.json, o.qbz and the file
    }
}

TEST(Options, PatternsBareNamesAndVerboseReport) {
    TempDir tmp;
    packRecipe(tmp / "p.json", R"({"entries": [{"name": "docs/a.txt", "text": "a"}, {"name": "docs/b.txt", "text": "b"},
      {"name": "x/c.bin", "text": "c"}, {"name": "tail.dat", "random": 300000}], "blockSizeCode": 0, "blockBytes": 100000})",
               tmp / "p.qbz");
    // DOCS\* selects docs/a.txt and docs/b.txt, so matching ignores case and treats both
    // separators alike; -x then removes b.txt.
    EXPECT_EQ(unqbz({"x", "p.qbz", "-y", "-tp1", "DOCS\\*", "-x*b.txt"}, "", tmp.path()).status, 0);
    EXPECT_EQ(treeOf(tmp / "p1"), (std::map<std::string, std::string>{{"docs/a.txt", "a"}}));
    // Patterns without a folder match inside any folder: c.bin finds x/c.bin. With -pn the files
    // land directly in p2.
    EXPECT_EQ(unqbz({"x", "p.qbz", "-y", "-tp2", "-pn", "*.txt", "c.bin"}, "", tmp.path()).status, 0);
    EXPECT_EQ(treeOf(tmp / "p2"), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "b"}, {"c.bin", "c"}}));
    ProgramResult v = unqbz({"x", "p.qbz", "-y", "-tp3", "-v", "docs/*"}, "", tmp.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.output.find("docs/a.txt"), std::string::npos) << v.output;
    EXPECT_NE(v.output.find("docs/b.txt"), std::string::npos) << v.output;
    EXPECT_EQ(v.output.find("c.bin"), std::string::npos) << v.output;
}

TEST(Options, AFileThatCannotBeCreatedFailsTheRun) {
    // A folder stands where a file should go: it is skipped (message 42), the
    // rest is extracted, and the run reports the failure; a file the user
    // chooses to skip is no failure.
    TempDir tmp;
    packRecipe(tmp / "c.json", R"({"entries": [{"name": "taken", "text": "t"}, {"name": "ok.txt", "text": "ok"}]})",
               tmp / "c.qbz");
    fs::create_directories(tmp / "out" / "taken");
    ProgramResult x = unqbz({"x", "c.qbz", "-tout"}, "", tmp.path());
    EXPECT_EQ(x.status, 1) << x.output;
    // The message gives the path including the output folder, not the bare archive name.
    EXPECT_NE(x.output.find(format(StandardConsole::messageText(42), {"out/taken"})),
              std::string::npos)
        << x.output;
    EXPECT_EQ(readAll(tmp / "out" / "ok.txt"), "ok");
    // Works because the folder is empty. A plain file of the same name turns the failure into an
    // overwrite question, where "n" leaves status 0.
    fs::remove(tmp / "out" / "taken");
    writeAll(tmp / "out" / "taken", "old");
    EXPECT_EQ(unqbz({"x", "c.qbz", "-tout"}, "n", tmp.path()).status, 0);
    EXPECT_EQ(readAll(tmp / "out" / "taken"), "old");
}

// Refused names are reported by name and fail the run; the rest is extracted.
TEST(Safety, NamesThatLeaveTheOutputFolderAreNeverWritten) {
    TempDir tmp;
    packRecipe(tmp / "s.json", R"({"entries": [{"name": "../evil.txt", "text": "e"}, {"name": "/abs.txt", "text": "a"},
      {"name": "d/../../up.txt", "text": "u"}, {"name": "ok.txt", "text": "ok"}]})",
               tmp / "s.qbz");
    // Running one level down keeps escapes observable: without -t, ../evil.txt would land in tmp,
    // and with -tout/ it would land in work.
    fs::create_directory(tmp / "work");
    for (const std::string prefix : {"out/", ""}) {
        std::vector<std::string> args = {"x", "../s.qbz", "-y"};
        if (!prefix.empty()) args.push_back("-t" + prefix);
        ProgramResult x = unqbz(args, "", tmp / "work");
        EXPECT_EQ(x.status, 1) << x.output;
        for (const char* name : {"../evil.txt", "/abs.txt", "d/../../up.txt"})
            EXPECT_NE(x.output.find(format(Console::noticeText(Notice::nameLeavesOutputFolder), {prefix + name})),
                      std::string::npos)
                << name << "\n" << x.output;
    }
    // Both passes are checked at once. The archive lies outside work, so anything besides the two
    // ok.txt files is an escape.
    EXPECT_EQ(treeOf(tmp / "work"), (std::map<std::string, std::string>{{"ok.txt", "ok"}, {"out/ok.txt", "ok"}}));
    EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
    EXPECT_FALSE(fs::exists(tmp / "up.txt"));
    // l still lists them.
    ProgramResult l = unqbz({"l", "../s.qbz"}, "", tmp / "work");
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.output.find("../evil.txt"), std::string::npos) << l.output;
}

TEST(Safety, ALinkedFolderInTheOutputTreeIsNotFollowed) {
    TempDir tmp;
    packRecipe(tmp / "l.json", R"({"entries": [{"name": "link/x.txt", "text": "x"}, {"name": "link/new/y.txt", "text": "y"},
      {"name": "ok.txt", "text": "ok"}]})",
               tmp / "l.qbz");
    fs::create_directories(tmp / "work");
    fs::create_directory(tmp / "outside");
    // The names themselves stay inside the folder; only this link leads out. One entry needs just
    // a file behind it, the other a new folder as well, and the emptiness check covers both.
    fs::create_directory_symlink(tmp / "outside", tmp / "work" / "link");
    ProgramResult x = unqbz({"x", "../l.qbz", "-y"}, "", tmp / "work");
    EXPECT_EQ(x.status, 1);
    for (const char* name : {"link/x.txt", "link/new/y.txt"})
        EXPECT_NE(x.output.find(format(Console::noticeText(Notice::nameThroughLinkedFolder), {name})), std::string::npos)
            << x.output;
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    EXPECT_EQ(readAll(tmp / "work" / "ok.txt"), "ok");
}

// Starts unqbz with a pipe as its standard input, interrupts it after a delay.
int interruptAfter(const std::vector<std::string>& args, const fs::path& dir, std::chrono::milliseconds delay) {
    // The parent keeps the write end open until the child has ended. A closed pipe would read as
    // end of input, which answers the overwrite question with no and lets the program finish.
    int in[2];
    if (::pipe(in) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        // store owns the strings and is filled before argv takes pointers into it, since growing
        // it afterwards could move them. execv needs the closing null.
        std::vector<std::string> store = {unqbzBinary().string()};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // The delay runs from the fork, so it includes program start. A child that has already
    // finished stays unreaped until waitpid, so the signal does nothing and its real exit status
    // is returned.
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    // A death by signal is reported the way shells do, 128 plus its number, which keeps it apart
    // from the program's own 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Interrupt, AnExistingFileSurvivesAnInterruptedReplacement) {
    TempDir tmp;
    const std::string big = randomBytes(1 << 20, 11);
    // The new file's 12,000,000 bytes differ in size from the old 1,048,576, so the size alone
    // tells a whole new file from the old one.
    std::string recipe = R"({"blockSizeCode": 0, "entries": [{"name": "f.txt", "random": 12000000, "seed": 5}],
      "kind": "plain", "blockBytes": 500000})";
    packRecipe(tmp / "i.json", recipe, tmp / "i.qbz");
    // Waiting at the overwrite question, then at several moments of the write.
    writeAll(tmp / "out" / "f.txt", big);
    // Without -y the program is still waiting for an answer after a second, so the interrupt must
    // arrive before anything is replaced.
    EXPECT_EQ(interruptAfter({"x", "../i.qbz"}, tmp / "out", std::chrono::milliseconds(1000)), 255);
    EXPECT_EQ(readAll(tmp / "out" / "f.txt"), big);
    for (int ms : {20, 80, 200, 500}) {
        int status = interruptAfter({"x", "../i.qbz", "-y"}, tmp / "out", std::chrono::milliseconds(ms));
        std::string now = readAll(tmp / "out" / "f.txt");
        // Finished: the whole new file. Interrupted (255, or 128 + SIGINT
        // before the handlers are in place): the old file, or the whole new
        // one when the interrupt came after the replacement, never a part.
        EXPECT_TRUE(status == 0 || status == 255 || status == 128 + SIGINT) << ms << " status " << status;
        // Status 0 promises the new file; any other status allows it only if it is complete.
        if (status == 0 || now != big) {
            EXPECT_EQ(now.size(), 12000000u) << ms << " status " << status;
        }
        // Exactly one entry means that no temporary file outlived the interrupt. The archive is
        // kept outside this folder for the same count.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "out"), fs::directory_iterator()), 1) << ms;
        // Puts the old contents back, since a pass that finished has replaced them and the next
        // one compares against big.
        writeAll(tmp / "out" / "f.txt", big);
    }
}

}  // namespace
}  // namespace unqbz::test
