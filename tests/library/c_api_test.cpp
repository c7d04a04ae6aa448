// The C interface: each status where it arises, the entries, extraction to a
// callback and to a folder, split and encrypted archives.
#include "qbz/qbz.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/block_cipher.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/crypto/archive_encryption.h"
#include "writer/stream/volume_writer.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;

// One archive entry as the tests want it back: its uncompressed bytes, and the attribute value
// that goes into the directory.
struct Member {
    std::string name;
    std::string bytes;
    uint8_t attributes = 0;
};

// The standard fixes the output of mt19937 for a given seed, so a length and a seed give the same
// text in every run and expected bytes need no storing.
std::string textOf(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, ' ');
    for (char& c : s) c = "qwertyuiop \n"[gen() % 12];
    return s;
}

// Lays the members end to end in one solid stream and puts the header and directory in front. The
// stream holds no marks between members: only the sizes in the directory, in the same order, tell
// where each begins, so both must be filled in the same loop.
std::vector<uint8_t> archiveOf(const std::vector<Member>& members, uint32_t blockSizeCode = 0) {
    writer::ArchiveLayout layout;
    layout.blockSizeCode = blockSizeCode;
    std::vector<uint8_t> all;
    for (const Member& m : members) {
        layout.entries.push_back({m.name, m.attributes, 0x3A5C7BE9, m.bytes.size()});
        all.insert(all.end(), m.bytes.begin(), m.bytes.end());
    }
    writer::SolidStreamWriter stream(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod,
                                     layout.blockCheckMethod);
    // With nothing but empty members there is nothing to add, and the stream is finished without
    // any data.
    if (!all.empty()) stream.addBytes(all);
    std::vector<uint8_t> bytes = writer::writeHeaderAndDirectory(layout);
    const std::vector<uint8_t> tail = stream.finish();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Built once and returned by reference. The tests use the position as the entry index: 0 lies in a
// subfolder, 1 has no bytes, and 2 has attribute value 1, which extraction turns into a file
// without write permission. Reordering them breaks those checks.
const std::vector<Member>& members() {
    static const std::vector<Member> m = {{"a/one.txt", textOf(40000, 1)}, {"empty", ""}, {"two.txt", textOf(700, 2), 1}};
    return m;
}

// Takes a finished archive, header and directory included, so it comes after archiveOf and before
// any splitting into volumes.
std::vector<uint8_t> sealed(const std::vector<uint8_t>& plain, const std::string& password) {
    writer::EncryptionOptions o;
    o.cipher = CipherId::serpent;
    o.password = password;
    writer::fixSalt(o);  // a wrong password stays wrong in every run
    return writer::encryptArchive(plain, o);
}

// Collects what the write callback receives, by entry.
struct Collected {
    std::map<size_t, std::string> bytes;
    std::vector<size_t> order;  // the entries in the order of their first call
    int stopAfter = -1;         // calls before a non-zero answer; -1 never
    int calls = 0;
};

// The write callback: 0 lets the extraction go on, 1 stops it. The data is stored before the
// answer, so the stopping call is recorded too. With stopAfter at 2, the first two calls return 0
// and the third returns 1, as 3 > 2; with -1 the counter is not even advanced.
int collect(void* user, size_t index, const void* data, size_t length) {
    auto& c = *static_cast<Collected*>(user);
    // Successive calls for one entry are noted once. An index that came back after another entry
    // would be noted again, so comparing the order also shows that entries are not interleaved.
    if (c.order.empty() || c.order.back() != index) c.order.push_back(index);
    c.bytes[index].append(static_cast<const char*>(data), length);
    return c.stopAfter >= 0 && ++c.calls > c.stopAfter ? 1 : 0;
}

TEST(CApi, ListsExtractsAndTests) {
    test::TempDir dir;
    const std::string path = (dir / "a.qbz").string();
    writer::writeFile(path, archiveOf(members()));
    qbz_archive* archive = nullptr;
    ASSERT_EQ(qbz_open(path.c_str(), nullptr, &archive), QBZ_OK);
    ASSERT_NE(archive, nullptr);
    // The loop below and the lookups in members() rely on exactly three entries, hence an
    // assertion that ends the test.
    ASSERT_EQ(qbz_entry_count(archive), 3u);
    std::vector<std::string> names;
    for (size_t i = 0; i < 3; ++i) {
        qbz_entry e;
        ASSERT_EQ(qbz_entry_get(archive, i, &e), QBZ_OK);
        names.emplace_back(e.name);
        EXPECT_EQ(e.size, members()[i].bytes.size());
        EXPECT_EQ(e.attributes, members()[i].attributes);
        EXPECT_NE(e.mtime, QBZ_NO_TIME);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a/one.txt", "empty", "two.txt"}));
    // Indices run from 0 to 2, so 3 is the first one refused.
    qbz_entry beyond;
    EXPECT_EQ(qbz_entry_get(archive, 3, &beyond), QBZ_E_INVALID);

    // The names stay valid through the other calls, until the close.
    qbz_entry first;
    ASSERT_EQ(qbz_entry_get(archive, 0, &first), QBZ_OK);
    Collected got;
    ASSERT_EQ(qbz_extract(archive, collect, &got), QBZ_OK);
    // Entry 1 is in the list although it has no bytes: the callback is called for an empty entry
    // as well.
    EXPECT_EQ(got.order, (std::vector<size_t>{0, 1, 2}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got.bytes[i], members()[i].bytes);
    // Neither this folder nor its subfolder "a" exists yet; the extraction has to create both.
    const std::string out = (dir / "out").string();
    ASSERT_EQ(qbz_extract_to(archive, out.c_str()), QBZ_OK);
    EXPECT_STREQ(qbz_last_error(archive), "");
    EXPECT_EQ(test::readAll(dir / "out" / "a" / "one.txt"), members()[0].bytes);
    EXPECT_TRUE(fs::exists(dir / "out" / "empty"));
    EXPECT_EQ(qbz_test(archive), QBZ_OK);
    EXPECT_STREQ(first.name, "a/one.txt");
    struct stat st;
    ASSERT_EQ(::stat((dir / "out" / "two.txt").c_str(), &st), 0);
    qbz_entry two;
    ASSERT_EQ(qbz_entry_get(archive, 2, &two), QBZ_OK);
    // The entry's time is directly comparable with st_mtime, that is, in seconds since the Unix
    // epoch.
    EXPECT_EQ(st.st_mtime, two.mtime);
    // The mask 0222 covers the write bits of owner, group and others; attribute value 1 must clear
    // all three.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    qbz_close(archive);
    qbz_close(nullptr);
}

TEST(CApi, SplitAndEncryptedArchives) {
    test::TempDir dir;
    const std::string path = (dir / "s.qbz").string();
    // Encryption comes first and splitting second, so a volume is just a slice of the encrypted
    // bytes. Random picks from twelve characters carry about 3.6 bits each, so the 40,700 bytes
    // cannot shrink much below 18,000, enough for several volumes.
    const auto volumes = writer::writeVolumes(path, writer::splitIntoVolumes(sealed(archiveOf(members()), "pw"), 3000));
    ASSERT_GE(volumes.size(), 3u);
    qbz_archive* archive = nullptr;
    // A wrong password and a missing one give the same status, already at the opening, and the
    // handle stays null.
    EXPECT_EQ(qbz_open(path.c_str(), "not it", &archive), QBZ_E_PASSWORD);
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(qbz_open(path.c_str(), nullptr, &archive), QBZ_E_PASSWORD);
    ASSERT_EQ(qbz_open(path.c_str(), "pw", &archive), QBZ_OK);
    Collected got;
    ASSERT_EQ(qbz_extract(archive, collect, &got), QBZ_OK);
    EXPECT_EQ(got.bytes[0], members()[0].bytes);
    EXPECT_EQ(qbz_test(archive), QBZ_OK);
    // A volume gone after the opening: the reading fails and names it.
    fs::remove(volumes.back());
    // The same call succeeded just before, so each test reads the volumes again instead of relying
    // on what an earlier one found.
    EXPECT_EQ(qbz_test(archive), QBZ_E_NOT_FOUND);
    EXPECT_NE(std::string(qbz_last_error(archive)).find(volumes.back()), std::string::npos) << qbz_last_error(archive);
    qbz_close(archive);
}

// Returns the status of qbz_test on the archive in a child process whose
// address space is limited to what it uses now and 40 MiB more.
[[maybe_unused]] int testWithLittleMemory(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        long pages = 0;
        // The first number in statm is the total program size in pages, hence the multiplication
        // by the page size below.
        std::ifstream("/proc/self/statm") >> pages;
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (40u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        qbz_archive* archive = nullptr;
        int status = qbz_open(path.c_str(), nullptr, &archive);
        if (status == QBZ_OK) status = qbz_test(archive);
        // Also reached when the opening failed; closing a null handle is allowed.
        qbz_close(archive);
        ::_exit(-status);
    }
    int wait = 0;
    ::waitpid(child, &wait, 0);
    // An exit code cannot be negative, so the child negates the status and this undoes it: -3
    // travels as 3. A child ended by a signal gives 1000, which no status equals, as they are zero
    // or negative.
    return WIFEXITED(wait) ? -WEXITSTATUS(wait) : 1000;
}

TEST(CApi, EveryFailureHasItsOwnStatus) {
    test::TempDir dir;
    auto place = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        writer::writeFile((dir / name).string(), bytes);
        return (dir / name).string();
    };
    const std::vector<uint8_t> good = archiveOf(members());
    std::vector<uint8_t> version = good;
    version[4] = 0x40;  // 968
    std::vector<uint8_t> damaged = good;
    // The header and directory stay intact, so the opening succeeds and the damage shows only when
    // the data is decoded.
    damaged[damaged.size() - 40] ^= 0x01;  // in the last block
    const std::string goodPath = place("good.qbz", good);
    // A regular file where the extraction below needs a folder, which makes creating anything
    // under it fail.
    test::writeAll(dir / "file", "x");

    std::set<int> seen;
    auto expect = [&](int status, int expected, const char* what) {
        EXPECT_EQ(status, expected) << what << ": " << qbz_strerror(status);
        seen.insert(status);
    };
    qbz_archive* archive = nullptr;
    expect(qbz_open((dir / "missing.qbz").c_str(), nullptr, &archive), QBZ_E_NOT_FOUND, "missing");
    expect(qbz_open(place("text", std::vector<uint8_t>(64, 'z')).c_str(), nullptr, &archive), QBZ_E_NOT_ARCHIVE,
           "not an archive");
    expect(qbz_open(place("968.qbz", version).c_str(), nullptr, &archive), QBZ_E_VERSION, "format version");
    expect(qbz_open(place("sealed.qbz", sealed(good, "pw")).c_str(), "wrong", &archive), QBZ_E_PASSWORD, "password");
    EXPECT_EQ(archive, nullptr);

    ASSERT_EQ(qbz_open(place("damaged.qbz", damaged).c_str(), nullptr, &archive), QBZ_OK);
    expect(qbz_test(archive), QBZ_E_DAMAGED, "damaged");
    EXPECT_NE(std::string(qbz_last_error(archive)), "");
    qbz_close(archive);

    ASSERT_EQ(qbz_open(goodPath.c_str(), nullptr, &archive), QBZ_OK);
    expect(qbz_extract_to(archive, (dir / "file" / "below").c_str()), QBZ_E_WRITE, "write");
    Collected stopping;
    // The very first call answers 1, since the counter goes to 1 and 1 > 0.
    stopping.stopAfter = 0;
    expect(qbz_extract(archive, collect, &stopping), QBZ_E_STOPPED, "stopped");
    EXPECT_EQ(qbz_extract(archive, nullptr, nullptr), QBZ_E_INVALID);
    qbz_close(archive);
    EXPECT_EQ(qbz_open(nullptr, nullptr, &archive), QBZ_E_INVALID);
    EXPECT_EQ(qbz_open(goodPath.c_str(), nullptr, nullptr), QBZ_E_INVALID);
    EXPECT_EQ(qbz_entry_count(nullptr), 0u);
    EXPECT_EQ(qbz_test(nullptr), QBZ_E_INVALID);

#if !defined(__SANITIZE_ADDRESS__)  // an address space limit stops AddressSanitizer itself
    // The largest blocks, where the memory for them cannot be had.
    const std::string large = place("large.qbz", archiveOf(members(), 62));
    expect(testWithLittleMemory(large), QBZ_E_NO_MEMORY, "memory");
#endif

    // Every status distinct, negative, with a text of its own.
    std::set<std::string> texts;
    // Counts downwards because the statuses are negative, and relies on their being consecutive.
    // The set drops repeats, so a size of 12 means twelve different texts.
    for (int s = QBZ_E_NOT_FOUND; s >= QBZ_E_FAILED; --s) texts.insert(qbz_strerror(s));
    EXPECT_EQ(texts.size(), 12u);
    EXPECT_STREQ(qbz_strerror(5), "unknown status");
    EXPECT_STREQ(qbz_version(), "0.970");
}

}  // namespace
}  // namespace unqbz
