// Threads through the real program: x and v with several worker threads give
// exactly what -j1 gives (status, every line shown but the time, the files)
// on the shared fixtures, on archives of every feature damaged at random, on
// split archives whose volumes are asked for, refused or missing, and on
// larger trees at every model level.

#include "e2e/e2e_support.h"
#include "support/damaged_archives.h"

namespace unqbz::test {
namespace {

// Under ThreadSanitizer a run takes some fifty times as long: every kind of
// case is kept, with fewer of each and fewer thread counts.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kDamagedPerArchive = 1;
constexpr auto kRunLimit = std::chrono::seconds(300);
constexpr bool kEveryCase = false;
#elif defined(__SANITIZE_ADDRESS__)
constexpr size_t kDamagedPerArchive = 2;
constexpr auto kRunLimit = std::chrono::seconds(300);
constexpr bool kEveryCase = true;
#else
constexpr size_t kDamagedPerArchive = 5;
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr bool kEveryCase = true;
#endif

// What a run shows and leaves, with the time and speed line left out.
struct Outcome {
    int status = -1;
    std::string output;
    std::map<std::string, std::string> files;
    bool operator==(const Outcome&) const = default;
};

// The output without what differs from run to run: the time and speed
// lines, and the hidden cipher's trials (their order is drawn from the clock).
std::string withoutTimes(const std::string& output) {
    std::string kept;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from + 1);
        if (end == std::string::npos) end = output.size();
        const std::string_view line = std::string_view(output).substr(from, end - from);
        const std::string_view text = line.substr(line.empty() || line[0] != '\n' ? 0 : 1);
        const size_t speed = text.find(" KiB/s");
        if (text.starts_with("Time ") && text.find(" s, speed ") != std::string_view::npos &&
            speed != std::string_view::npos) {
            kept += line.substr(0, line.size() - text.size());
            kept += "(time)";
            kept += text.substr(speed + 6);
        } else if (!text.starts_with("Trying the cipher ")) {
            kept += line;
        }
        from = end;
    }
    return kept;
}

Outcome outcomeOf(const ProgramResult& r, const fs::path& out) {
    EXPECT_EQ(r.errors.find("ThreadSanitizer"), std::string::npos) << r.errors;
    return {r.status, withoutTimes(r.output), treeOf(out)};
}

// Runs args (the command first) with -jN added, in a fresh folder that
// takes the output as "out" (so that the names shown are the same each time).
Outcome runWith(const std::vector<std::string>& args, uint32_t threads, const std::string& input = {}) {
    TempDir dir;
    std::vector<std::string> all = args;
    all.push_back("-j" + std::to_string(threads));
    if (args[0] == "x") all.push_back("-tout");
    return outcomeOf(unqbz(all, input, dir.path()), dir / "out");
}

// -j1 against the other counts.
void expectSameAtEveryCount(const std::vector<std::string>& args, const std::string& input = {}) {
    const Outcome one = runWith(args, 1, input);
    for (uint32_t threads : kEveryCase ? std::vector<uint32_t>{2, 4, 9} : std::vector<uint32_t>{2, 9}) {
        SCOPED_TRACE("-j" + std::to_string(threads));
        const Outcome many = runWith(args, threads, input);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.output, one.output);
        EXPECT_TRUE(many.files == one.files);
    }
}

TEST(Threads, FixturesAsWithOneThread) {
    struct Fixture {
        fs::path archive;
        std::string password;
    };
    std::vector<Fixture> fixtures;
    for (auto& e : fs::directory_iterator(fixturesDir()))
        if (e.path().extension() == ".qbz") {
            const std::string name = e.path().filename().string();
            fixtures.push_back({e.path(), name == "crypt-hidden.qbz"        ? "hidden one"
                                          : name.rfind("crypt-", 0) == 0 ? "correct horse battery staple"
                                                                          : ""});
        }
    fixtures.push_back({fixturesDir() / "vol" / "split.qbz", ""});
    fixtures.push_back({fixturesDir() / "volcrypt" / "split-aes.qbz", "split and sealed"});
    ASSERT_GE(fixtures.size(), 30u);
    for (const Fixture& f : fixtures) {
        // The three levels of the largest fixture: one of them will do.
        if (!kEveryCase && f.archive.filename().string().starts_with("xform-auto-level") &&
            f.archive.filename() != "xform-auto-level2.qbz")
            continue;
        SCOPED_TRACE(f.archive.filename().string());
        for (const char* command : {"x", "v"}) {
            if (!kEveryCase && command[0] == 'v') continue;  // x decodes as v does, and writes
            std::vector<std::string> args = {command, f.archive.string(), "-y"};
            if (!f.password.empty()) args.push_back("-np" + f.password);
            const Outcome one = runWith(args, 1);
            EXPECT_EQ(one.status, 0) << one.output;
            const Outcome many = runWith(args, 4);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.output, one.output);
            EXPECT_TRUE(many.files == one.files);
        }
    }
}

// The archives of the mutation test, damaged with another seed, through x and
// v at -j1 and -j4; with -y and a "y" for the question about a missing data
// checksum.
TEST(Threads, DamagedArchivesAsWithOneThread) {
    TempDir tmp;
    writeAll(tmp / "yes", "y");
    std::vector<MadeArchive> archives;
    for (const ArchiveMaker& maker : archiveMakers())
        for (uint32_t level = 0; level <= 2; ++level)
            archives.push_back(makeArchive(maker, level, kChecks[(archives.size() + 3) % kChecks.size()],
                                           0x7A5E2 + static_cast<uint32_t>(archives.size())));
    std::mt19937 gen(0x7A5E2);
    struct Case {
        std::string label;
        std::array<Outcome, 2> outcomes;  // -j1, -j4
    };
    std::vector<Case> cases;
    std::vector<Job> jobs;
    for (const MadeArchive& a : archives)
        for (size_t k = 0; k < kDamagedPerArchive; ++k) {
            const Damaged d = damage(a, gen);
            const size_t c = cases.size() / 2;
            const fs::path archive = tmp / ("case" + std::to_string(c) + ".qbz");
            writeVolumes(archive, d.volumes);
            for (const char* command : {"x", "v"}) {
                cases.push_back({std::string(command) + " on " + a.feature + " level " + std::to_string(a.level) + ", " +
                                     d.what,
                                 {}});
                for (size_t t = 0; t < 2; ++t) {
                    const fs::path jail = tmp / ("jail" + std::to_string(cases.size()) + "-" + std::to_string(t));
                    fs::create_directories(jail);
                    Job job;
                    job.args = a.argsFor(command, archive);
                    job.args.push_back(t == 0 ? "-j1" : "-j4");
                    job.dir = jail;
                    job.done = [&cases, i = cases.size() - 1, t, jail](const ProgramResult& r, bool hung) {
                        Outcome o = outcomeOf(r, jail / "out");
                        if (hung) o.status = -2;
                        cases[i].outcomes[t] = std::move(o);
                    };
                    jobs.push_back(std::move(job));
                }
            }
        }
    runJobs(jobs, tmp.path(), tmp / "yes", std::clamp(std::thread::hardware_concurrency(), 1u, 4u), kRunLimit);
    size_t failed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(c.outcomes[0].status, -2);
        EXPECT_EQ(c.outcomes[1].status, c.outcomes[0].status);
        EXPECT_EQ(c.outcomes[1].output, c.outcomes[0].output);
        EXPECT_TRUE(c.outcomes[1].files == c.outcomes[0].files);
        failed += c.outcomes[0].status != 0 ? 1 : 0;
    }
    EXPECT_GT(failed, cases.size() / 3);
}

// A split archive of many blocks in volumes of 20000 bytes: every next volume
// is asked for at the block that needs it, as with one thread, whatever the
// answers; a missing or damaged volume ends the run at the same block, with
// the same volume named.
TEST(Threads, VolumesAreAskedForAsWithOneThread) {
    TempDir tmp;
    for (const char* f : {"kennedy.xls", "lcet10.txt", "ptt5", "alice29.txt"}) writeAll(tmp / "tree" / f, readAll(corpusDir() / f));
    pack({"-b", "0", "-B", "200000", "--volume-size", "20000", (tmp / "split.qbz").string(), (tmp / "tree").string()});
    ASSERT_TRUE(fs::exists(tmp / "split.010"));
    const std::string archive = (tmp / "split.qbz").string();
    std::vector<std::string> answerSets = {std::string(42, 'y'), "yyya", "yyyyyyn", "n", ""};
    if (!kEveryCase) answerSets = {std::string(42, 'y'), "yyya", "n"};
    for (const std::string& answers : answerSets) {
        SCOPED_TRACE("answers " + answers);
        if (kEveryCase) expectSameAtEveryCount({"x", archive}, answers);
        expectSameAtEveryCount({"x", archive, "-v"}, answers);
        expectSameAtEveryCount({"v", archive}, answers);
    }
    // A volume missing, then one damaged in its middle.
    fs::rename(tmp / "split.006", tmp / "away.006");
    expectSameAtEveryCount({"x", archive, "-y"});
    expectSameAtEveryCount({"v", archive, "-y"});
    fs::rename(tmp / "away.006", tmp / "split.006");
    std::string volume = readAll(tmp / "split.004");
    volume[volume.size() / 2] ^= 0x5A;
    writeAll(tmp / "split.004", volume);
    expectSameAtEveryCount({"x", archive, "-y"});
    expectSameAtEveryCount({"v", archive, "-y"});
}

// Trees of many blocks at every model level, with long-range matches at
// levels 1 and 2, block digests that differ (x goes on, v stops), a run that
// ends early because only the first entry is selected, and the overwrite
// questions answered from standard input.
TEST(Threads, LargerTreesAsWithOneThread) {
    TempDir tmp;
    std::map<std::string, std::string> files;
    for (const char* f : {"alice29.txt", "kennedy.xls", "lcet10.txt", "ptt5", "sum", "plrabn12.txt"})
        files[std::string("a/") + f] = readAll(corpusDir() / f);
    files["b/copy.txt"] = files["a/alice29.txt"] + files["a/lcet10.txt"];
    for (auto& [name, bytes] : files) writeAll(tmp / "tree" / name, bytes);
    struct Pack {
        const char* name;
        std::vector<std::string> options;
    };
    const std::vector<Pack> packs = {
        {"level0", {"-l", "0", "-b", "0", "-B", "300000"}},
        {"level1", {"-l", "1", "-b", "0", "-B", "300000", "-r", "on", "-m", "4"}},
        {"level2", {"-l", "2", "-b", "1", "-k", "auto", "-r", "aligned"}},
        {"level1large", {"-l", "1", "-b", "8", "-s", "500000", "-z", "1"}},
    };
    for (const Pack& p : packs) {
        // Level 0 has no history to wait for; the fixtures and the other
        // tests run it under the sanitizer.
        if (!kEveryCase && std::string(p.name) == "level0") continue;
        SCOPED_TRACE(p.name);
        const std::string archive = (tmp / (std::string(p.name) + ".qbz")).string();
        std::vector<std::string> args = p.options;
        args.insert(args.end(), {archive, (tmp / "tree").string()});
        pack(args);
        expectSameAtEveryCount({"x", archive, "-y", "-v"});
        expectSameAtEveryCount({"v", archive});
        expectSameAtEveryCount({"x", archive, "-y", "tree/a/alice29.txt"});
        if (kEveryCase) expectSameAtEveryCount({"x", archive, "-y", "tree/a/lcet10.txt"});
        // Into a folder that holds the files already: y, n, a, ...
        const fs::path existing = tmp / "existing";
        fs::remove_all(existing);
        fs::create_directories(existing);
        ASSERT_EQ(unqbz({"x", archive, "-y", "-tout"}, "", existing).status, 0);
        std::vector<std::string> answerSets = {"ynyq", "nnnnnnnnnnnn", "ya"};
        if (!kEveryCase) answerSets = {"ynyq"};
        for (const std::string& answers : answerSets) {
            SCOPED_TRACE("answers " + answers);
            const Outcome one = outcomeOf(unqbz({"x", archive, "-tout", "-j1"}, answers, existing), existing / "out");
            const Outcome many = outcomeOf(unqbz({"x", archive, "-tout", "-j6"}, answers, existing), existing / "out");
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.output, one.output);
        }
    }
    // Stored digests of two blocks altered.
    const std::string text = files["a/lcet10.txt"];
    std::string recipe = R"({"blockSizeCode": 0, "dataCheck": 3, "blockCheck": 5,
      "entries": [{"name": "one.txt", "size": 100000}, {"name": "two.txt", "size": 100000}, {"name": "three.txt", "size": 100000}],
      "blocks": [)";
    for (int b = 0; b < 3; ++b) {
        std::string part = text.substr(static_cast<size_t>(b) * 100000, 100000);
        std::string escaped;
        for (char ch : part) {
            if (ch == '"' || ch == '\\') escaped += '\\';
            if (ch == '\n') escaped += "\\n";
            else if (ch == '\r') escaped += "\\r";
            else if (static_cast<unsigned char>(ch) < 0x20) escaped += ' ';
            else escaped += ch;
        }
        recipe += std::string(b != 0 ? "," : "") + R"({"subBlocks": [{"text": ")" + escaped + R"("}]})";
    }
    recipe += R"(], "corruptBlockDigests": [0, 2]})";
    packRecipe(tmp / "d.json", recipe, tmp / "d.qbz");
    for (const char* command : {"x", "v"}) expectSameAtEveryCount({command, (tmp / "d.qbz").string(), "-y"});
}

}  // namespace
}  // namespace unqbz::test
