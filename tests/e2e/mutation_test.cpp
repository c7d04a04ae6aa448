// Mutation test: archives of every feature, at every model level, made by the
// writer and damaged at random (bytes flipped, runs zeroed, cuts, block length
// fields grown or shrunk; volumes swapped, cut, missing or with a damaged
// header), a thousand ways in all with a fixed seed, each run through x, t and
// v with a bounded time. Never a crash, a sanitizer report, a hang, a file
// outside the output folder, or success with files that differ from the
// originals.
//
// A new feature is one more row of archiveMakers() in support/damaged_archives.h.
// The cases are spread evenly over the rows and levels.
#include <chrono>
#include <iostream>
#include <optional>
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
    const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);

    std::vector<MadeArchive> archives;
    for (const ArchiveMaker& maker : archiveMakers())
        for (uint32_t level = 0; level <= 2; ++level) {
            SCOPED_TRACE(std::string(maker.feature) + " level " + std::to_string(level));
            archives.push_back(makeArchive(maker, level, kChecks[archives.size() % kChecks.size()],
                                           kSeed + static_cast<uint32_t>(archives.size())));
            // Long-range rows really match earlier blocks.
            const MadeArchive& a = archives.back();
            if (a.solidSizeWithoutLongRange != 0) {
                EXPECT_LT(a.solidSize + 4000, a.solidSizeWithoutLongRange);
            }
        }

    // Each archive is good to begin with: x, t and v succeed, x gives the files.
    {
        std::vector<Job> jobs;
        std::vector<std::string> failures;
        for (size_t i = 0; i < archives.size(); ++i) {
            const MadeArchive& a = archives[i];
            const fs::path archive = tmp / ("good" + std::to_string(i) + ".qbz");
            const std::vector<Bytes> volumes = a.volumes(a.plain);
            writeVolumes(archive, {volumes.begin(), volumes.end()});
            const fs::path jail = tmp / "runs" / ("good" + std::to_string(i));
            fs::create_directories(jail);
            for (const char* command : {"x", "t", "v"}) {
                Job job;
                job.args = a.argsFor(command, archive);
                job.dir = jail;
                const std::string label = std::string(command) + " on good " + a.feature + " level " + std::to_string(a.level);
                job.done = [&, label, jail, command = std::string(command)](const ProgramResult& r, bool hung) {
                    std::string problem = problemOf(r, hung);
                    // A quick test needs the data checksum.
                    if (problem.empty() && r.status != 0 && (command != "t" || a.dataCheck != 0)) problem = "status 1";
                    if (problem.empty() && command == "x" && treeOf(jail / "out") != a.files) problem = "other files";
                    if (!problem.empty()) failures.push_back(report(label + ": " + problem, r));
                };
                jobs.push_back(std::move(job));
            }
        }
        runJobs(jobs, tmp.path(), tmp / "yes", parallel, kRunLimit);
        for (size_t i = 0; i < archives.size(); ++i) {
            removeVolumes(tmp / ("good" + std::to_string(i) + ".qbz"), archives[i].volumes(archives[i].plain).size());
            fs::remove_all(tmp / "runs" / ("good" + std::to_string(i)));
        }
        ASSERT_TRUE(failures.empty()) << failures.size() << " failures; the first:\n" << failures.front();
    }

    std::mt19937 gen(kSeed);
    std::map<std::string, size_t> casesPerFeature;
    std::vector<std::string> failures;
    size_t successes = 0, cases = 0;
    constexpr size_t kBatch = 48;
    std::vector<std::pair<size_t, Damaged>> batch;  // archive index and damaged volumes
    auto runBatch = [&] {
        std::vector<Job> jobs;
        for (size_t c = 0; c < batch.size(); ++c) {
            const MadeArchive& a = archives[batch[c].first];
            const Damaged& d = batch[c].second;
            const fs::path archive = tmp / ("case" + std::to_string(c) + ".qbz");
            const fs::path jail = tmp / "runs" / ("jail" + std::to_string(c));
            writeVolumes(archive, d.volumes);
            fs::create_directories(jail);
            const std::string label = a.feature + " level " + std::to_string(a.level) + ", " + d.what;
            // On success the files must be the originals; only a damaged
            // directory without a digest can change names and sizes unseen.
            const bool strict = a.dataCheck != 0 || d.firstOffset >= a.streamOffset;
            for (const char* command : {"x", "t", "v"}) {
                Job job;
                job.args = a.argsFor(command, archive);
                job.dir = jail;
                const std::map<std::string, std::string>* files = &a.files;
                job.done = [&, label, jail, strict, files, command = std::string(command)](const ProgramResult& r, bool hung) {
                    std::string problem = problemOf(r, hung);
                    if (problem.empty() && command == "x") {
                        for (auto& e : fs::directory_iterator(jail))
                            if (e.path().filename() != "out") problem = "wrote " + e.path().filename().string() + " outside the output folder";
                        if (problem.empty() && r.status == 0) {
                            ++successes;
                            if (strict && treeOf(jail / "out") != *files) problem = "status 0 with files that differ";
                        }
                    }
                    if (!problem.empty()) failures.push_back(report(command + " on " + label + ": " + problem, r));
                };
                jobs.push_back(std::move(job));
            }
        }
        runJobs(jobs, tmp.path(), tmp / "yes", parallel, kRunLimit);
        for (size_t c = 0; c < batch.size(); ++c) {
            removeVolumes(tmp / ("case" + std::to_string(c) + ".qbz"), batch[c].second.volumes.size());
            fs::remove_all(tmp / "runs" / ("jail" + std::to_string(c)));
        }
        batch.clear();
    };
    // kCases spread over the archives, the first ones taking one more.
    for (size_t a = 0; a < archives.size(); ++a)
        for (size_t k = 0; k < kCases / archives.size() + (a < kCases % archives.size() ? 1 : 0); ++k) {
            batch.emplace_back(a, damage(archives[a], gen));
            ++casesPerFeature[archives[a].feature];
            ++cases;
            if (batch.size() == kBatch) runBatch();
        }
    runBatch();

    // Nothing outside the folders of the runs.
    for (auto& e : fs::directory_iterator(tmp.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "runs" || name == "yes" || name.rfind("slot", 0) == 0) << name;
    }
    EXPECT_TRUE(fs::is_empty(tmp / "runs"));

    std::cout << "[   NOTE   ] " << cases << " damaged archives, each through x, t and v (" << successes
              << " extractions still succeeded):";
    for (const auto& [feature, count] : casesPerFeature) std::cout << " " << feature << " " << count;
    std::cout << "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures; the first:\n"
                                  << (failures.empty() ? "" : failures.front());
    for (size_t i = 1; i < std::min<size_t>(failures.size(), 5); ++i) ADD_FAILURE() << failures[i];
}

}  // namespace
}  // namespace unqbz::test
