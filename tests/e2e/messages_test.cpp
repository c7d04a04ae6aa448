// The console text of the real program: the key messages appear with their
// arguments, in their places, next to the exit status and the files.
#include "archive/format.h"
#include "app/standard_console.h"
#include "e2e/e2e_support.h"
#include "writer/archive/directory_writer.h"

namespace unqbz::test {
namespace {

// Gives the bare wording with its arguments filled in and no line break, for checks where the
// message follows a carriage return or must be absent wherever it might stand.
std::string text(MessageId id, std::initializer_list<FormatArg> args = {}) {
    return format(StandardConsole::messageText(id), args);
}

// The text of a message placed on a new line.
std::string line(MessageId id, std::initializer_list<FormatArg> args = {}) {
    // The newline in front makes a search match only where the message starts a line, so it can't
    // match at the very first byte of an output. The end stays open: more text may follow on the
    // same line.
    std::string placed(1, '\n');
    return placed.append(text(id, args));
}

bool shows(const ProgramResult& r, const std::string& what) { return r.output.find(what) != std::string::npos; }

// A macro, so a failure is reported at the line of the calling test. Both arguments are expanded
// more than once: pass a stored result, not a call that runs the program. The brackets make a
// leading newline or trailing blank visible.
#define EXPECT_SHOWS(result, what) EXPECT_TRUE(shows(result, what)) << "missing [" << (what) << "] in\n" << (result).output

TEST(Messages, DamagedDirectoryGivesMessage7ForEveryCommand) {
    TempDir tmp;
    writer::ArchiveLayout layout;
    layout.entries = {{"a.txt", 0, fixtureTime, 1}, {"b.txt", 0, fixtureTime, 2}};
    auto good = writer::writeHeaderAndDirectory(layout);
    writer::appendEmptySolidStream(good, layout.blockSizeCode);
    auto cut = writer::writeHeaderAndDirectory(layout);
    // The last three bytes go and no solid stream follows, so the file ends before its directory
    // is complete.
    cut.resize(cut.size() - 3);
    auto flipped = writer::writeHeaderAndDirectory(layout);
    // XOR with a single bit is certain to change the byte while the size stays the same.
    flipped[flipped.size() / 2 + 3] ^= 0x10;
    writer::appendEmptySolidStream(flipped, layout.blockSizeCode);
    // Set only now because every image is built from the same layout: any earlier, the cut and
    // flipped images would carry this digest too and no longer test one kind of damage each.
    layout.digestOverride = std::vector<uint8_t>(20, 0x5A);
    auto badDigest = writer::writeHeaderAndDirectory(layout);
    writer::appendEmptySolidStream(badDigest, layout.blockSizeCode);
    for (auto& [name, bytes] : std::map<std::string, std::vector<uint8_t>>{
             {"cut.qbz", cut}, {"flipped.qbz", flipped}, {"digest.qbz", badDigest}}) {
        writer::writeFile((tmp / name).string(), bytes);
        for (const char* command : {"l", "i", "x", "t", "v"}) {
            ProgramResult r = unqbz({command, name, "-y", "-tout"}, "", tmp.path());
            EXPECT_EQ(r.status, 1) << name << " " << command << "\n" << r.output;
            EXPECT_SHOWS(r, line(7));
            EXPECT_FALSE(fs::exists(tmp / "out" / "a.txt")) << name;
        }
    }
}

// Without a password (standard input ends at once) an encrypted archive
// names its cipher and stops with message 6; nothing is written.
TEST(Messages, EncryptedArchiveWithoutPasswordGivesMessage6) {
    for (const char* archive : {"crypt-cipher1.qbz", "crypt-hidden.qbz", "volcrypt/split-aes.qbz"}) {
        for (const char* command : {"l", "i", "x", "t", "v"}) {
            // A new folder for each run, so the emptiness check below speaks for this command
            // alone.
            TempDir out;
            ProgramResult r = unqbz({command, (fixturesDir() / archive).string(), "-y", "-t" + out.path().string()});
            EXPECT_EQ(r.status, 1) << archive << " " << command;
            EXPECT_SHOWS(r, line(20, {std::string(archive) == "crypt-hidden.qbz" ? "Unknown" : "AES/Rijndael"}));
            EXPECT_SHOWS(r, line(6));
            EXPECT_TRUE(fs::is_empty(out.path())) << archive;
        }
    }
}

TEST(Messages, MissingArchiveGivesMessage2) {
    TempDir tmp;
    for (const char* command : {"l", "x", "t", "v"}) {
        // The program runs inside the temporary folder, so the message must repeat the relative
        // name just as it was given.
        ProgramResult r = unqbz({command, "absent.qbz"}, "", tmp.path());
        EXPECT_SHOWS(r, line(2, {"absent.qbz"}));
    }
}

TEST(Messages, MissingOutputFolderAsksQuestion24) {
    TempDir tmp;
    packRecipe(tmp / "o.json", R"({"entries": [{"name": "f.txt", "text": "f"}]})", tmp / "o.qbz");
    // The refusal has to come first: it must leave the folder missing, or the run answered with y
    // would have nothing to ask about.
    ProgramResult no = unqbz({"x", "o.qbz", "-tnew/deeper"}, "n", tmp.path());
    EXPECT_EQ(no.status, 1);
    EXPECT_SHOWS(no, line(24, {"new/deeper"}));
    // Checks the upper folder, which shows that neither of the two levels was created.
    EXPECT_FALSE(fs::exists(tmp / "new"));
    ProgramResult yes = unqbz({"x", "o.qbz", "-tnew/deeper"}, "y", tmp.path());
    EXPECT_EQ(yes.status, 0);
    EXPECT_SHOWS(yes, line(24, {"new/deeper"}));
    EXPECT_EQ(readAll(tmp / "new" / "deeper" / "f.txt"), "f");
    // Another folder name, since new/deeper exists by now and would raise no question even without
    // -y.
    ProgramResult quiet = unqbz({"x", "o.qbz", "-tnew2", "-y"}, "", tmp.path());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(shows(quiet, text(24, {"new2"}))) << quiet.output;
}

TEST(Messages, OverwriteQuestionNamesTheFileAndSkipsShow42) {
    TempDir tmp;
    packRecipe(tmp / "o.json", R"({"entries": [{"name": "f1.txt", "text": "new1"}, {"name": "f2.txt", "text": "new2"}]})",
               tmp / "o.qbz");
    writeAll(tmp / "out" / "f1.txt", "old1");
    writeAll(tmp / "out" / "f2.txt", "old2");
    // One character of input per question, in archive order: n keeps f1.txt, y replaces f2.txt.
    ProgramResult r = unqbz({"x", "o.qbz", "-tout"}, "ny", tmp.path());
    EXPECT_EQ(r.status, 0);
    const std::string f1 = (fs::path("out") / "f1.txt").string(), f2 = (fs::path("out") / "f2.txt").string();
    // Into a file every message, the question included, stands on its own line.
    EXPECT_SHOWS(r, line(26, {f1}) + line(42, {f1}));
    EXPECT_SHOWS(r, line(26, {f2}));
    EXPECT_FALSE(shows(r, text(42, {f2}))) << r.output;
    EXPECT_EQ(readAll(tmp / "out" / "f1.txt"), "old1");
    EXPECT_EQ(readAll(tmp / "out" / "f2.txt"), "new2");
    // Both files still exist after the first run, so the overwrite question comes up again and q
    // can answer it.
    ProgramResult quit = unqbz({"x", "o.qbz", "-tout"}, "q", tmp.path());
    EXPECT_EQ(quit.status, 1);
    EXPECT_SHOWS(quit, line(6));
}

// The lines of an output: no carriage return, no line that ends in a blank.
void expectCleanLines(const ProgramResult& r) {
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
    std::istringstream in(r.output);
    // The test for an empty line must come first, as back() on an empty string is undefined.
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(l.empty() || l.back() != ' ') << "[" << l << "]";
}

TEST(Messages, ExtractionProgressVerboseReportAndFinalFigures) {
    TempDir tmp;
    packRecipe(tmp / "p.json", R"({"blockSizeCode": 0, "blockBytes": 100000,
      "entries": [{"name": "a.txt", "text": "alpha"}, {"name": "big.bin", "random": 250000}, {"name": "z.txt", "text": "zz"}]})",
               tmp / "p.qbz");
    // 250007 bytes in blocks of 100000 make three blocks: 100000, 100000 and 50007.
    const uint64_t total = 5 + 250000 + 2;
    const std::string timeText(StandardConsole::messageText(30));
    // The time differs from run to run, so only the wording before the first placeholder is
    // compared.
    const std::string timePrefix = timeText.substr(0, timeText.find('%'));
    const std::string progressPrefix = text(25).substr(0, text(25).find("  "));
    // All four runs extract into the same folder, so from the second one on the files already
    // exist and -y has to cover overwriting.
    for (bool verbose : {false, true}) {
        std::vector<std::string> args = {"x", "p.qbz", "-y", "-tout"};
        if (verbose) args.push_back("-v");
        // Into a file: clean lines, names unpadded, no progress figures.
        ProgramResult r = unqbz(args, "", tmp.path());
        EXPECT_EQ(r.status, 0);
        expectCleanLines(r);
        EXPECT_SHOWS(r, line(34, {"p.qbz"}) + line(3, {3u, total}));
        EXPECT_SHOWS(r, line(32) + (verbose ? "\nExtracted out/a.txt, 0 KiB" : "\n" + timePrefix));
        EXPECT_FALSE(shows(r, progressPrefix)) << r.output;
        // Sizes are whole KiB rounded down: 250000 / 1024 gives 244, and 5 bytes give 0. Comparing
        // with verbose checks both directions: the reports appear with -v and are absent without
        // it.
        for (auto [name, kib] : {std::pair<const char*, const char*>{"out/a.txt", "0"}, {"out/big.bin", "244"}, {"out/z.txt", "0"}})
            EXPECT_EQ(shows(r, "\nExtracted " + std::string(name) + ", " + kib + " KiB\n"), verbose) << name;
        EXPECT_SHOWS(r, "\n" + timePrefix);
        EXPECT_SHOWS(r, line(31, {total}));

        // On a terminal the progress updates in place.
        ProgramResult t = runOnTerminal(unqbzBinary(), args, tmp.path());
        EXPECT_EQ(t.status, 0);
        // The first progress line clears the line, the next ones overwrite it.
        const std::string clear = "\r" + std::string(79, ' ') + "\r";
        EXPECT_SHOWS(t, line(32) + clear + text(25, {"out/a.txt", 0u, 0.0}) + "\r");
        // The percentage is the bytes decoded so far over the total: 100000 of 250007 is just
        // under 40, and 200000 just under 80. The name is already big.bin, as a.txt fills only the
        // first 5 bytes.
        EXPECT_SHOWS(t, "\r" + text(25, {"out/big.bin", 1u, 100000.0 * 100 / static_cast<double>(total)}));
        EXPECT_SHOWS(t, "\r" + text(25, {"out/big.bin", 2u, 200000.0 * 100 / static_cast<double>(total)}));
        for (auto [name, size] : {std::pair<const char*, uint64_t>{"out/a.txt", 5}, {"out/big.bin", 250000}, {"out/z.txt", 2}})
            EXPECT_EQ(shows(t, std::string(1, '\r').append(text(1, {name, size >> 10})).append("\n")), verbose)
                << name << "\n" << t.output;
        // Each report and the time line stay on screen: they end their own line.
        EXPECT_SHOWS(t, clear + timePrefix);
        EXPECT_SHOWS(t, std::string("\n") + clear + text(31, {total}));
        if (verbose) {
            // The newline ends one report and the carriage return opens the next, with no progress
            // text between them.
            EXPECT_SHOWS(t, text(1, {"out/a.txt", uint64_t{0}}) + "\n\r" + text(1, {"out/big.bin", uint64_t{244}}));
        }
    }
}

TEST(Messages, TestingShowsEveryBlockInPlaceAndTheResult) {
    TempDir tmp;
    packRecipe(tmp / "p.json", R"({"blockSizeCode": 0, "blockBytes": 100000, "entries": [{"name": "big.bin", "random": 250000}]})",
               tmp / "p.qbz");
    const std::string clear = "\r" + std::string(79, ' ') + "\r";
    for (const char* command : {"t", "v"}) {
        ProgramResult r = unqbz({command, "p.qbz"}, "", tmp.path());
        EXPECT_EQ(r.status, 0);
        expectCleanLines(r);
        // In a file the result follows the heading directly, with no block counts between.
        EXPECT_SHOWS(r, line(14) + line(16));
        ProgramResult t = runOnTerminal(unqbzBinary(), {command, "p.qbz"}, tmp.path());
        EXPECT_EQ(t.status, 0);
        // 250000 bytes make three blocks, so the count runs from 0, before any block is done, to
        // 3. Each count overwrites the last, and the line is wiped before the result.
        EXPECT_SHOWS(t, line(14) + clear + text(15, {0u}) + "\r" + text(15, {1u}) + "\r" + text(15, {2u}) + "\r" +
                            text(15, {3u}) + clear + text(16));
    }
}

}  // namespace
}  // namespace unqbz::test
