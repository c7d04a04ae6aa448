// Archives of every feature made by the writer, damaged at random, and a
// runner for many program runs at once with a time limit: for the mutation
// test and for the comparison of thread counts.
//
// A new feature is one more row of archiveMakers(): a function from the model
// level to the blocks of an archive. The entries are cut from the blocks'
// decoded bytes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "transforms/audio_decoder.h"
#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/text_encoder.h"

extern char** environ;

namespace unqbz::test {

using writer::BlockRecipe;
using writer::SubBlockRecipe;
using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ content

inline Bytes prose(size_t n, uint32_t seed) {
    static const char* const words[] = {"the", "archive", "Block", "sorting", "of", "and", "Data", "is",
                                        "stream", "a", "decoder", "with", "Text", "models", "in", "order"};
    std::mt19937 gen(seed);
    std::string s;
    size_t line = 0;
    while (s.size() < n) {
        const std::string word = words[gen() % 16];
        s += word;
        line += word.size() + 1;
        if (gen() % 11 == 0) s += ',';
        if (line > 60) {
            s += gen() % 3 == 0 ? "\r\n" : "\n";
            line = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

inline Bytes binary(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        switch (gen() % 3) {
            case 0: b.insert(b.end(), 1 + gen() % 300, static_cast<uint8_t>(gen())); break;
            case 1:
                for (uint32_t k = 1 + gen() % 200; k-- > 0;) b.push_back(static_cast<uint8_t>(gen()));
                break;
            default:
                if (b.size() > 64) {
                    const size_t from = gen() % (b.size() - 32), length = 8 + gen() % 24;
                    for (size_t k = 0; k < length; ++k) b.push_back(b[from + k]);
                }
        }
    }
    b.resize(n);
    return b;
}

// Little-endian samples of a sum of tones, in the audio decoder's format.
inline Bytes samples(size_t frames, uint32_t format, uint32_t seed) {
    const bool wide = (format & AudioDecoder::kSixteenBit) != 0;
    const uint32_t channels = (format & AudioDecoder::kStereo) != 0 ? 2 : 1;
    std::mt19937 gen(seed);
    Bytes b;
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i);
            const double v = 0.5 * std::sin(t * 0.031 + c) + 0.2 * std::sin(t * 0.17) + (gen() % 100) / 2000.0;
            if (wide) {
                const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 30000)));
                b.push_back(static_cast<uint8_t>(s));
                b.push_back(static_cast<uint8_t>(s >> 8));
            } else {
                b.push_back(static_cast<uint8_t>(std::lround(v * 120) + 128));
            }
        }
    return b;
}

inline Bytes chessGame() {
    const std::string games = readAll(sourceDir() / "tests" / "data" / "games.pgn");
    return Bytes(games.begin(), games.end());
}

inline SubBlockRecipe text(Bytes bytes) {
    const uint32_t flags = writer::chooseTextFlags(bytes);
    return writer::textSubBlock(std::move(bytes), flags);
}

inline SubBlockRecipe audio(Bytes bytes, uint32_t format, uint32_t rawLength, uint32_t level) {
    writer::AudioLayout layout;
    layout.format = format;
    layout.rawLength = rawLength;
    layout.wordLzp = level == 2 && format == 3;
    return writer::audioSubBlock(std::move(bytes), layout, level);
}

// ------------------------------------------------------------------ makers

struct ArchiveMaker {
    const char* feature;
    std::function<std::vector<BlockRecipe>(uint32_t level)> blocks;
};

inline const std::vector<ArchiveMaker>& archiveMakers() {
    static const std::vector<ArchiveMaker> makers = {
        {"stored",
         [](uint32_t) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::stored(prose(9000, 1)), SubBlockRecipe::stored(binary(7000, 2))}),
                 BlockRecipe({SubBlockRecipe::stored(binary(12000, 3))})};
         }},
        {"plain",
         [](uint32_t) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(10000, 4)), SubBlockRecipe::plain(binary(8000, 5))}),
                 BlockRecipe({SubBlockRecipe::plain(binary(6000, 6)), SubBlockRecipe::plain(prose(3000, 7)).withRing(0, 700),
                              SubBlockRecipe::plain(binary(2000, 8)).withRing(1, 1500)})};
         }},
        {"lzp",
         [](uint32_t) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::lzp(prose(14000, 9)), SubBlockRecipe::lzp(binary(9000, 10))}),
                 BlockRecipe({SubBlockRecipe::lzp(binary(5000, 11)), SubBlockRecipe::lzp(prose(2000, 12)).withRing(0, 300)})};
         }},
        {"blockLzp1",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(12000, 13)), SubBlockRecipe::lzp(binary(6000, 14))}, 1, 5 * level),
                 BlockRecipe({SubBlockRecipe::plain(binary(9000, 15))}, 1, 15 - level)};
         }},
        {"blockLzp2",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(12000, 16)), SubBlockRecipe::stored(binary(3000, 17))}, 2, level),
                 BlockRecipe({SubBlockRecipe::lzp(binary(8000, 18))}, 2, 3 + level)};
         }},
        {"storedPayload",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(9000, 19)), SubBlockRecipe::lzp(binary(5000, 20))}, 0, 0, true),
                 BlockRecipe({SubBlockRecipe::plain(binary(7000, 21))}, level == 0 ? 0 : 1, 2, true)};
         }},
        {"text",
         [](uint32_t) {
             return std::vector<BlockRecipe>{BlockRecipe({text(prose(15000, 22)), text(chessGame()), text(prose(4000, 23))}),
                                             BlockRecipe({text(prose(9000, 24)), SubBlockRecipe::plain(binary(2000, 25))})};
         }},
        {"audio",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({audio(samples(3001, 0, 26), 0, 0, level), audio(samples(2500, 1, 27), 1, 44, level)}),
                 BlockRecipe({audio(samples(2003, 2, 28), 2, 0, level), audio(samples(2400, 3, 29), 3, 12, level),
                              SubBlockRecipe::plain(binary(1500, 30))})};
         }},
        {"longRange",
         [](uint32_t level) {
             // Repeats of the first block as long-range matches (at levels 1 and 2),
             // with ring references, text, audio and block LZP around them.
             const Bytes first = prose(20000, 38), second = binary(6000, 39);
             const auto matched = [level](SubBlockRecipe sub, bool aligned) {
                 if (level != 0) sub.longRange = {writer::LongRangeUse::always, aligned, 4};
                 return sub;
             };
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(first), SubBlockRecipe::stored(second)}),
                 BlockRecipe({matched(SubBlockRecipe::plain(first), false), matched(SubBlockRecipe::lzp(second), true),
                              SubBlockRecipe::plain(prose(3000, 40)).withRing(0, 5000), text(prose(4000, 41))}),
                 BlockRecipe({audio(samples(1500, 3, 42), 3, 0, level), matched(SubBlockRecipe::plain(first), true).withRing(0, 100)},
                             1, 2)};
         }},
        {"mixed",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({text(prose(6000, 31)), audio(samples(1500, 3, 32), 3, 0, level), SubBlockRecipe::lzp(binary(4000, 33)),
                              SubBlockRecipe::stored(binary(1000, 34)), SubBlockRecipe::plain(prose(2000, 35)).withRing(0, 400)},
                             2, 1),
                 BlockRecipe({SubBlockRecipe::plain(binary(3000, 36))}, 1, 4, true),
                 BlockRecipe({text(prose(3000, 37))})};
         }},
    };
    return makers;
}

// Data and block check methods; every method in both places, and always one
// of CRC32, MD5, SHA1 or SHA256 so that no damage passes by chance.
inline constexpr std::array<std::pair<uint32_t, uint32_t>, 8> kChecks = {
    {{0, 7}, {1, 6}, {2, 0}, {3, 5}, {4, 2}, {5, 1}, {6, 4}, {7, 3}}};

struct MadeArchive {
    std::string feature;
    uint32_t level = 0;
    uint32_t dataCheck = 0;
    Bytes bytes;
    std::map<std::string, std::string> files;
    size_t streamOffset = 0;          // where the directory ends and the solid stream starts
    std::vector<size_t> lengthFields;  // offsets of the blocks' length fields, the final 0 included
};

inline MadeArchive makeArchive(const ArchiveMaker& maker, uint32_t level, std::pair<uint32_t, uint32_t> checks) {
    MadeArchive made;
    made.feature = maker.feature;
    made.level = level;
    made.dataCheck = checks.first;
    writer::SolidStreamWriter stream(0, level, checks.first, checks.second);
    std::vector<size_t> starts;
    for (const BlockRecipe& block : maker.blocks(level)) {
        starts.push_back(stream.bytes().size());
        stream.addBlock(block);
    }
    // Entries cut from the decoded bytes: in folders, one of them empty.
    const Bytes decoded = stream.decoded();
    const std::vector<std::string> names = {"a.txt", "docs/b.txt", "empty", "docs/deep/c.bin", "d.dat"};
    const size_t cuts[] = {0, decoded.size() * 2 / 5, decoded.size() * 3 / 5, decoded.size() * 3 / 5,
                           decoded.size() * 4 / 5, decoded.size()};
    writer::ArchiveLayout layout;
    layout.blockSizeCode = 0;
    layout.modelLevel = level;
    layout.dataCheckMethod = checks.first;
    layout.blockCheckMethod = checks.second;
    for (size_t i = 0; i < names.size(); ++i) {
        made.files[names[i]] = std::string(decoded.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                                           decoded.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
        layout.entries.push_back({names[i], 0, fixtureTime, cuts[i + 1] - cuts[i]});
    }
    made.bytes = writer::writeHeaderAndDirectory(layout);
    made.streamOffset = made.bytes.size();
    for (size_t s : starts) made.lengthFields.push_back(made.streamOffset + s);
    made.lengthFields.push_back(made.streamOffset + stream.bytes().size());
    const Bytes solid = stream.finish();
    made.bytes.insert(made.bytes.end(), solid.begin(), solid.end());
    return made;
}

// ------------------------------------------------------------------ damage

struct Damaged {
    Bytes bytes;
    std::string what;
    size_t firstOffset = 0;  // the lowest offset changed
};

inline Damaged damage(const MadeArchive& made, std::mt19937& gen) {
    Damaged d{made.bytes, {}, 0};
    Bytes& b = d.bytes;
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); };
    switch (below(10)) {
        case 0:
        case 1:
        case 2: {  // bytes flipped anywhere
            const size_t count = 1 + below(4);
            d.firstOffset = b.size();
            d.what = "flip";
            for (size_t k = 0; k < count; ++k) {
                const size_t at = below(b.size());
                b[at] ^= static_cast<uint8_t>(1 + below(255));
                d.firstOffset = std::min(d.firstOffset, at);
                d.what += " " + std::to_string(at);
            }
            break;
        }
        case 3: {  // a bit flipped in the signature or directory
            const size_t at = below(made.streamOffset);
            b[at] ^= static_cast<uint8_t>(1u << below(8));
            d.firstOffset = at;
            d.what = "directory flip " + std::to_string(at);
            break;
        }
        case 4:
        case 5: {  // a run zeroed
            const size_t at = below(b.size()), length = std::min(b.size() - at, 1 + below(64));
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length), 0);
            d.firstOffset = at;
            d.what = "zero " + std::to_string(length) + " at " + std::to_string(at);
            break;
        }
        case 6:
        case 7: {  // cut
            const size_t at = below(b.size());
            b.resize(at);
            d.firstOffset = at;
            d.what = "cut at " + std::to_string(at);
            break;
        }
        default: {  // a block length field grown or shrunk, written in its shortest form
            const size_t start = made.lengthFields[below(made.lengthFields.size())];
            const uint32_t extra = b[start] >> 6;
            uint32_t n = b[start] & 0x3Fu;
            for (uint32_t i = 1; i <= extra; ++i) n = n << 8 | b[start + i];
            static constexpr int64_t deltas[] = {1, -1, 2, -2, 3, -7, 16, -16, 255, -256, 4096, -4096};
            int64_t changed = below(5) == 0 ? (below(2) == 0 ? int64_t{n} * 2 : int64_t{n} / 2)
                                            : int64_t{n} + deltas[below(std::size(deltas))];
            changed = std::clamp<int64_t>(changed, 0, (int64_t{1} << 30) - 1);
            if (changed == int64_t{n}) changed = n + 1;  // the final 0 grown, or a halved 1
            const Bytes field = writer::encodeBlockLength(static_cast<uint32_t>(changed));
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(start + extra + 1));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(start), field.begin(), field.end());
            d.firstOffset = start;
            d.what = "block length at " + std::to_string(start) + ": " + std::to_string(n) + " -> " + std::to_string(changed);
        }
    }
    return d;
}

// ------------------------------------------------------------------ runs

// Runs the jobs, at most `parallel` at once, each with standard input from
// inputPath and a time limit; a job over it is killed and marked as hung.
struct Job {
    std::vector<std::string> args;
    fs::path dir;
    std::function<void(const ProgramResult&, bool hung)> done;
};

inline void runJobs(std::vector<Job>& jobs, const fs::path& scratch, const fs::path& inputPath, unsigned parallel,
                    std::chrono::seconds runLimit) {
    struct Running {
        size_t job;
        pid_t pid;
        unsigned slot;
        std::chrono::steady_clock::time_point deadline;
        bool killed;
    };
    std::vector<Running> running;
    std::vector<unsigned> freeSlots;
    for (unsigned s = parallel; s-- > 0;) freeSlots.push_back(s);
    auto slotFile = [&](unsigned slot, const char* kind) { return (scratch / ("slot" + std::to_string(slot) + kind)).string(); };
    size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (!freeSlots.empty() && next < jobs.size()) {
            const unsigned slot = freeSlots.back();
            freeSlots.pop_back();
            Job& job = jobs[next];
            std::vector<std::string> store = {unqbzBinary().string()};
            store.insert(store.end(), job.args.begin(), job.args.end());
            std::vector<char*> argv;
            for (auto& a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            const std::string out = slotFile(slot, ".out"), err = slotFile(slot, ".err");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
            pid_t pid = -1;
            const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (failed != 0) {
                ProgramResult result;
                result.errors = "posix_spawn failed";
                job.done(result, false);
                freeSlots.push_back(slot);
            } else {
                running.push_back({next, pid, slot, std::chrono::steady_clock::now() + runLimit, false});
            }
            ++next;
        }
        bool ended = false;
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            int status = 0;
            if (::waitpid(r.pid, &status, WNOHANG) == r.pid) {
                ProgramResult result;
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                result.output = readAll(slotFile(r.slot, ".out"));
                result.errors = readAll(slotFile(r.slot, ".err"));
                jobs[r.job].done(result, r.killed);
                freeSlots.push_back(r.slot);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                ended = true;
                continue;
            }
            if (!r.killed && std::chrono::steady_clock::now() > r.deadline) {
                ::kill(r.pid, SIGKILL);
                r.killed = true;
            }
            ++i;
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

}  // namespace unqbz::test
