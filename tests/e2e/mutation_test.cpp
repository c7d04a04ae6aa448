// Mutation test: archives of every feature, at every model level, made by the
// writer and damaged at random (bytes flipped, runs zeroed, cuts, block length
// fields grown or shrunk), a thousand ways in all with a fixed seed, each run
// through x, t and v with a bounded time. Never a crash, a sanitizer report, a
// hang, a file outside the output folder, or success with files that differ
// from the originals.
//
// A new feature is one more row of archiveMakers() in support/damaged_archives.h.
#include <chrono>
#include <iostream>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/damaged_archives.h"

namespace unqbz::test {
namespace {

// Under the sanitizers every run is several times slower: fewer cases, more
// time each.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kCases = 500;
constexpr auto kRunLimit = std::chrono::seconds(120);
#else
constexpr size_t kCases = 1000;
constexpr auto kRunLimit = std::chrono::seconds(30);
#endif
constexpr uint32_t kSeed = 0x51B2D00D;

TEST(Mutation, DamagedArchivesOfEveryFeatureFailCleanly) {
    TempDir tmp;
    writeAll(tmp / "yes", "y");  // the question about a missing data checksum: go on
    fs::create_directories(tmp / "runs");

    std::vector<MadeArchive> archives;
    for (const ArchiveMaker& maker : archiveMakers())
        for (uint32_t level = 0; level <= 2; ++level)
            archives.push_back(makeArchive(maker, level, kChecks[archives.size() % kChecks.size()]));
    // Each archive is good to begin with.
    for (const MadeArchive& a : archives) {
        SCOPED_TRACE(a.feature + " level " + std::to_string(a.level));
        writeAll(tmp / "good.qbz", std::string(a.bytes.begin(), a.bytes.end()));
        ProgramResult x = runProgram(unqbzBinary(), {"x", "../good.qbz", "-y", "-ns", "-tout"}, "y", tmp / "runs");
        ASSERT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(treeOf(tmp / "runs" / "out"), a.files);
        fs::remove_all(tmp / "runs" / "out");
    }

    const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const size_t perArchive = kCases / archives.size();
    std::mt19937 gen(kSeed);
    std::map<std::string, size_t> casesPerFeature;
    std::vector<std::string> failures;
    size_t successes = 0;
    constexpr size_t kBatch = 48;
    std::vector<std::pair<size_t, Damaged>> batch;  // archive index and damaged bytes
    auto runBatch = [&] {
        std::vector<Job> jobs;
        for (size_t c = 0; c < batch.size(); ++c) {
            const MadeArchive& a = archives[batch[c].first];
            const Damaged& d = batch[c].second;
            const fs::path archive = tmp / ("case" + std::to_string(c) + ".qbz");
            const fs::path jail = tmp / "runs" / ("jail" + std::to_string(c));
            writeAll(archive, std::string(d.bytes.begin(), d.bytes.end()));
            fs::create_directories(jail);
            const std::string label = a.feature + " level " + std::to_string(a.level) + ", " + d.what;
            // On success the files must be the originals; only a damaged
            // directory without a digest can change names and sizes unseen.
            const bool strict = a.dataCheck != 0 || d.firstOffset >= a.streamOffset;
            for (const char* command : {"x", "t", "v"}) {
                Job job;
                job.args = {command, archive.string(), "-y", "-ns", "-tout"};
                job.dir = jail;
                const std::map<std::string, std::string>* files = &a.files;
                job.done = [&, label, jail, strict, files, command = std::string(command)](const ProgramResult& r, bool hung) {
                    std::string problem;
                    if (hung) problem = "no end within the time limit";
                    else if (r.status != 0 && r.status != 1) problem = "status " + std::to_string(r.status);
                    else if (r.errors.find("Sanitizer") != std::string::npos || r.errors.find("runtime error") != std::string::npos)
                        problem = "sanitizer report";
                    if (problem.empty() && command == "x") {
                        for (auto& e : fs::directory_iterator(jail))
                            if (e.path().filename() != "out") problem = "wrote " + e.path().filename().string() + " outside the output folder";
                        if (problem.empty() && r.status == 0) {
                            ++successes;
                            if (strict && treeOf(jail / "out") != *files) problem = "status 0 with files that differ";
                        }
                    }
                    if (!problem.empty())
                        failures.push_back(command + " on " + label + ": " + problem + "\n" + r.output.substr(0, 1500) +
                                           "\n" + r.errors.substr(0, 1500));
                };
                jobs.push_back(std::move(job));
            }
        }
        runJobs(jobs, tmp.path(), tmp / "yes", parallel, kRunLimit);
        for (size_t c = 0; c < batch.size(); ++c) {
            fs::remove(tmp / ("case" + std::to_string(c) + ".qbz"));
            fs::remove_all(tmp / "runs" / ("jail" + std::to_string(c)));
        }
        batch.clear();
    };
    for (size_t a = 0; a < archives.size(); ++a)
        for (size_t k = 0; k < perArchive; ++k) {
            batch.emplace_back(a, damage(archives[a], gen));
            ++casesPerFeature[archives[a].feature];
            if (batch.size() == kBatch) runBatch();
        }
    runBatch();

    // Nothing outside the folders of the runs.
    for (auto& e : fs::directory_iterator(tmp.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "good.qbz" || name == "runs" || name == "yes" || name.rfind("slot", 0) == 0) << name;
    }
    EXPECT_TRUE(fs::is_empty(tmp / "runs"));

    std::cout << "[   NOTE   ] " << archives.size() * perArchive << " damaged archives, each through x, t and v ("
              << successes << " extractions still succeeded):";
    for (const auto& [feature, count] : casesPerFeature) std::cout << " " << feature << " " << count;
    std::cout << "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures; the first:\n"
                                  << (failures.empty() ? "" : failures.front());
    for (size_t i = 1; i < std::min<size_t>(failures.size(), 5); ++i) ADD_FAILURE() << failures[i];
}

}  // namespace
}  // namespace unqbz::test
