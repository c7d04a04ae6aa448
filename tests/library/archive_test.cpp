// The C++ interface: opening, the directory, extraction to sinks and files,
// tests, passwords, volumes, stopping, and several archives at once.
#include "qbz/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>

#include "archive/output.h"
#include "archive/time_zone.h"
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

// The high half holds the date and the low half the time. Seconds are stored halved, so the lowest
// five bits, 9, mean 18.
constexpr uint32_t kStoredTime = 0x3A5C7BE9;  // 28 February 2009 15:31:18, local

// One file to put into a test archive. Attribute bit 0 marks it read-only, and the time is in the
// packed form of kStoredTime.
struct Member {
    std::string name;
    std::vector<uint8_t> bytes;
    uint8_t attributes = 0;
    uint32_t time = kStoredTime;
};

// The same seed gives the same bytes on each run, so tests can compare extracted data with a
// second call. The 14 counts the characters of the literal without its closing zero.
std::vector<uint8_t> textBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>("abcdefgh ij\nkl"[gen() % 14]);
    return v;
}

// An archive of the members, their bytes in blocks of at most 1 MiB.
std::vector<uint8_t> archiveOf(const std::vector<Member>& members, uint32_t blockCheck = 7) {
    // The layout feeds both the header and the block stream. They must agree, because a reader
    // learns the check methods and block size from the header before it meets a block.
    writer::ArchiveLayout layout;
    layout.blockSizeCode = 0;
    layout.blockCheckMethod = blockCheck;
    std::vector<uint8_t> all;
    for (const Member& m : members) {
        // The directory stores sizes, and the contents are joined without separators. Entries and
        // bytes must therefore be added in the same order, or the reader would cut the stream at
        // the wrong places.
        layout.entries.push_back({m.name, m.attributes, m.time, m.bytes.size()});
        all.insert(all.end(), m.bytes.begin(), m.bytes.end());
    }
    writer::SolidStreamWriter stream(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod,
                                     layout.blockCheckMethod);
    // Members may all be empty, and then no bytes are handed to the stream at all.
    if (!all.empty()) stream.addBytes(all);
    std::vector<uint8_t> bytes = writer::writeHeaderAndDirectory(layout);
    // finish() yields the stream's bytes, which have to follow the header and directory in the
    // file.
    const std::vector<uint8_t> tail = stream.finish();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Built once and shared, so references to it stay valid and the large member is not generated
// again. The sizes are 3000, 0, 1500000 and 10 bytes, 1503010 in all, a sum that other tests
// expect. Adding 1 << 11 to a stored time moves it on by one hour.
const std::vector<Member>& sampleMembers() {
    static const std::vector<Member> members = {
        {"docs/a.txt", textBytes(3000, 1)},
        {"empty", {}},
        {"b.bin", textBytes(1500000, 2), 1},  // read-only, over two blocks
        {"docs/c.txt", textBytes(10, 3), 0, kStoredTime + (1u << 11)},
    };
    return members;
}

// Sinks deliver std::byte, which does not compare with uint8_t, so the contents are converted
// before a comparison.
std::vector<uint8_t> bytesOf(const std::vector<std::byte>& b) {
    std::vector<uint8_t> out(b.size());
    std::transform(b.begin(), b.end(), out.begin(), [](std::byte x) { return static_cast<uint8_t>(x); });
    return out;
}

// A file that cannot be opened gives an empty result, the same as an empty file. Where the
// difference matters, test with fs::exists.
std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns -1 when the file cannot be examined, so a missing file fails a comparison with a real
// time.
int64_t mtimeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

// Writes the archive into its own temporary folder and keeps both together, so that a test can put
// its output beside it through dir.
struct Written {
    test::TempDir dir;
    std::string path;
    explicit Written(const std::vector<uint8_t>& bytes, const std::string& name = "arc.qbz") {
        path = (dir / name).string();
        writer::writeFile(path, bytes);
    }
};

TEST(CppArchive, OpensAndListsTheDirectory) {
    Written w(archiveOf(sampleMembers()));
    qbz::Archive archive(w.path);
    EXPECT_EQ(archive.entryCount(), 0u);  // nothing read yet
    const qbz::Result r = archive.open();
    ASSERT_TRUE(r) << r.text;
    // Message 0 means that there is nothing to tell; a failed operation carries the number of its
    // message.
    EXPECT_EQ(r.message, 0u);
    ASSERT_EQ(archive.entryCount(), 4u);
    const auto& members = sampleMembers();
    uint64_t total = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const qbz::Entry e = archive.entry(i);
        EXPECT_EQ(e.name, members[i].name);
        EXPECT_EQ(e.size, members[i].bytes.size());
        EXPECT_EQ(e.attributes, members[i].attributes);
        EXPECT_EQ(e.dosTime, members[i].time);
        EXPECT_TRUE(e.selected);
        total += e.size;
    }
    // An index past the end gives an empty entry instead of an error.
    EXPECT_EQ(archive.entry(4).name, "");
    const qbz::Properties& p = archive.properties();
    // The names below are looked up from the numbers in the header, so these lines also fix the
    // defaults of the test layout; block check 7 is SHA256.
    EXPECT_EQ(p.formatVersion, 969u);
    EXPECT_FALSE(p.split);
    EXPECT_EQ(p.cipher, 0u);
    EXPECT_EQ(qbz::checkName(p.dataCheck), "CRC32");
    EXPECT_EQ(qbz::checkName(p.blockCheck), "SHA256");
    EXPECT_EQ(qbz::modelLevelName(p.modelLevel), "improved");
    EXPECT_EQ(p.blockBytes, 0xFFFFFu);
    EXPECT_EQ(p.totalSize, total);
    EXPECT_GT(p.memoryNeeded, uint64_t{3} * p.blockBytes);

    // The times are those extraction gives the files: the stored local
    // time as UTC.
    const TimeZoneOffset zone = computeTimeZoneOffset();
    // The optional may be dereferenced because kStoredTime is a valid date. The offset comes from
    // the machine's zone, so the expected time is computed and not written as a constant.
    EXPECT_EQ(archive.entry(0).mtime, *dosTimeToSeconds(localToUtc(kStoredTime, zone)));
    // Extraction runs on the archive that was just listed, and the files' own times are then
    // compared with those of the directory.
    ASSERT_TRUE(archive.extractTo((w.dir / "out").string()));
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(archive.entry(i).mtime, mtimeOf(w.dir / "out" / members[i].name)) << members[i].name;
}

TEST(CppArchive, AnImpossibleStoredTimeHasNone) {
    // A month of 0 cannot be turned into seconds. The archive still opens, and only the time of
    // this entry is reported as absent.
    Written w(archiveOf({{"a", textBytes(5, 1), 0, 0}}));  // month 0
    qbz::Archive archive(w.path);
    ASSERT_TRUE(archive.open());
    EXPECT_EQ(archive.entry(0).mtime, qbz::kNoTime);
}

// Records the calls it gets, as "b0", "w0:3000", "e0".
class RecordingSink final : public qbz::Sink {
public:
    bool begin(size_t index, const qbz::Entry& entry) override {
        // The question mark would show an entry that arrived without its name; the expected lists
        // contain none.
        calls.push_back("b" + std::to_string(index) + (entry.name.empty() ? "?" : ""));
        return true;
    }
    bool write(size_t index, std::span<const std::byte> data) override {
        // Data for one entry may come in several pieces. Consecutive ones are added up, so that
        // the tests do not depend on where the pieces are cut: "w2:1000000" followed by 500000
        // bytes becomes "w2:1500000".
        if (!calls.empty() && calls.back().rfind("w" + std::to_string(index) + ":", 0) == 0) {
            const size_t colon = calls.back().find(':');
            calls.back() = "w" + std::to_string(index) + ":" +
                           std::to_string(std::stoul(calls.back().substr(colon + 1)) + data.size());
        } else {
            calls.push_back("w" + std::to_string(index) + ":" + std::to_string(data.size()));
        }
        return true;
    }
    bool end(size_t index) override {
        calls.push_back("e" + std::to_string(index));
        return true;
    }
    std::vector<std::string> calls;
};

TEST(CppArchive, ExtractsToSinks) {
    Written w(archiveOf(sampleMembers()));
    const auto& members = sampleMembers();
    qbz::Archive archive(w.path);

    // Every entry, in order, before open() too.
    qbz::MemorySink memory;
    // extract() opens the archive itself when that has not been done, as the entry count shows
    // afterwards.
    ASSERT_TRUE(archive.extract(memory));
    for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(bytesOf(memory.contents(i)), members[i].bytes) << i;
    EXPECT_EQ(archive.entryCount(), 4u);

    RecordingSink recorded;
    ASSERT_TRUE(archive.extract(recorded));
    // The empty entry gets its begin and end but no write. A sink that creates files must
    // therefore do so in begin or end.
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"b0", "w0:3000", "e0", "b1", "e1", "b2", "w2:1500000", "e2", "b3", "w3:10", "e3"}));

    // One entry.
    qbz::MemorySink one;
    ASSERT_TRUE(archive.extract(2, one));
    EXPECT_EQ(bytesOf(one.contents(2)), members[2].bytes);
    // The data of the entries before it are part of the same stream, but they must not reach the
    // sink.
    EXPECT_TRUE(one.contents(0).empty());
    RecordingSink onlyEmpty;
    ASSERT_TRUE(archive.extract(1, onlyEmpty));
    EXPECT_EQ(onlyEmpty.calls, (std::vector<std::string>{"b1", "e1"}));
    // Unlike entry(), which answers with an empty entry, extraction reports an index past the end
    // as invalid.
    EXPECT_EQ(archive.extract(4, one).status, qbz::Status::invalid);

    // Into a file of the caller's choosing, and through a function.
    const fs::path chosen = w.dir / "chosen.bin";
    qbz::FileSink file(chosen.string());
    ASSERT_TRUE(archive.extract(0, file));
    // The sink still exists here, so its data must be in the file when extract() returns and not
    // only when it is destroyed.
    EXPECT_EQ(fileBytes(chosen), members[0].bytes);
    uint64_t seen = 0;
    // The function receives data for all entries in turn, so the sum must reach the total size.
    qbz::CallbackSink counting([&](size_t, std::span<const std::byte> data) {
        seen += data.size();
        return true;
    });
    ASSERT_TRUE(archive.extract(counting));
    EXPECT_EQ(seen, archive.properties().totalSize);
}

TEST(CppArchive, SelectionByPatterns) {
    Written w(archiveOf(sampleMembers()));
    qbz::Options options;
    // The include pattern matches docs/a.txt and docs/c.txt, and the exclude pattern then removes
    // the second: an exclusion wins over an inclusion.
    options.include = {"docs/*"};
    options.exclude = {"*c.txt"};
    qbz::Archive archive(w.path, options);
    ASSERT_TRUE(archive.open());
    std::vector<bool> selected;
    for (size_t i = 0; i < archive.entryCount(); ++i) selected.push_back(archive.entry(i).selected);
    EXPECT_EQ(selected, (std::vector<bool>{true, false, false, false}));
    RecordingSink recorded;
    ASSERT_TRUE(archive.extract(recorded));
    // Entries keep their directory index under a selection; those left out get no calls, not even
    // begin.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"b0", "w0:3000", "e0"}));
}

TEST(CppArchive, ExtractsToAFolderAsTheProgramDoes) {
    std::vector<Member> members = sampleMembers();
    // This name climbs out of the output folder. It comes last, so the loop over the four ordinary
    // members can use their indexes unchanged.
    members.push_back({"../outside.txt", textBytes(4, 9)});
    Written w(archiveOf(members));
    const fs::path out = w.dir / "new" / "out";  // made, with the missing level
    qbz::Archive archive(w.path);
    const qbz::Result r = archive.extractTo(out.string());
    // The refusal is the result of the whole call, yet the other entries are extracted, as the
    // checks below show.
    EXPECT_EQ(r.status, qbz::Status::refused);
    EXPECT_EQ(r.message, static_cast<qbz::MessageId>(qbz::Notice::nameLeavesOutputFolder));
    EXPECT_NE(r.text.find("outside.txt"), std::string::npos) << r.text;
    EXPECT_FALSE(fs::exists(w.dir / "new" / "outside.txt"));
    for (size_t i = 0; i < sampleMembers().size(); ++i)
        EXPECT_EQ(fileBytes(out / members[i].name), members[i].bytes) << members[i].name;
    // Attribute 1 in the archive becomes a file without write permission for its owner.
    EXPECT_EQ(fs::status(out / "b.bin").permissions() & fs::perms::owner_write, fs::perms::none);

    // Again over the files: they are replaced, without a question.
    Written safe(archiveOf(sampleMembers()));
    test::writeAll(out / "docs" / "a.txt", "old");
    qbz::Archive again(safe.path);
    ASSERT_TRUE(again.extractTo(out.string()));
    EXPECT_EQ(fileBytes(out / "docs" / "a.txt"), members[0].bytes);
}

TEST(CppArchive, TestsQuickAndFull) {
    Written w(archiveOf(sampleMembers()));
    qbz::Archive archive(w.path);
    EXPECT_TRUE(archive.test(qbz::TestDepth::quick));
    EXPECT_TRUE(archive.test());

    // A byte of a block changed: the full test fails on its digest.
    std::vector<uint8_t> bytes = archiveOf(sampleMembers());
    // The header and directory are short compared with the two blocks, so the middle byte belongs
    // to block data. That is why open() still succeeds and the damage shows in the tests.
    bytes[bytes.size() / 2] ^= 0x10;
    Written damaged(bytes);
    qbz::Archive broken(damaged.path);
    ASSERT_TRUE(broken.open());
    for (qbz::TestDepth depth : {qbz::TestDepth::quick, qbz::TestDepth::full}) {
        const qbz::Result r = broken.test(depth);
        EXPECT_EQ(r.status, qbz::Status::damaged) << r.text;
        // Either message is accepted, while the status must be the same for both depths.
        EXPECT_TRUE(r.message == 7 || r.message == 38) << r.message;
    }
    qbz::MemorySink memory;
    EXPECT_EQ(broken.extract(memory).status, qbz::Status::damaged);
}

TEST(CppArchive, FailuresComeAsStatusesWithTheirMessage) {
    test::TempDir dir;
    const std::string missing = (dir / "missing.qbz").string();
    writer::writeFile((dir / "text.qbz").string(), std::vector<uint8_t>(100, 'x'));
    std::vector<uint8_t> other = archiveOf(sampleMembers());
    // Only the version is altered, so the file is still recognised as an archive and gets its own
    // status instead of notArchive.
    other[4] = 0x40;  // format version 968
    writer::writeFile((dir / "968.qbz").string(), other);
    std::vector<uint8_t> cut = archiveOf(sampleMembers());
    // A third of the file still contains the whole directory, so the shortage appears when the
    // blocks are read.
    cut.resize(cut.size() / 3);
    writer::writeFile((dir / "cut.qbz").string(), cut);
    struct Case {
        std::string path;
        qbz::Status status;
        qbz::MessageId message;
        std::string text;
    };
    const Case cases[] = {
        {missing, qbz::Status::notFound, 2, "The archive " + missing + " does not exist."},
        {(dir / "text.qbz").string(), qbz::Status::notArchive, 17, "This file is not a QBZ archive."},
        {(dir / "968.qbz").string(), qbz::Status::otherVersion, 19, ""},
        {(dir / "cut.qbz").string(), qbz::Status::damaged, 7, "The archive data are damaged or end too early."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        qbz::Archive archive(c.path);
        // Opening reads no further than the directory, so the cut archive needs a test to fail,
        // while the other cases fail in open().
        const qbz::Result r = c.status == qbz::Status::damaged ? archive.test() : archive.open();
        EXPECT_FALSE(r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        // An empty text in the table means that the wording is not compared; the result must still
        // have a message with a text.
        if (!c.text.empty()) {
            EXPECT_EQ(r.text, c.text);
        }
        EXPECT_FALSE(qbz::messageText(r.message).empty());
    }
    // An archive made without a path answers invalid. One that has been moved from behaves the
    // same way, and its path goes to the new object.
    qbz::Archive none;
    EXPECT_EQ(none.open().status, qbz::Status::invalid);
    EXPECT_EQ(none.entryCount(), 0u);
    qbz::Archive moved(missing);
    qbz::Archive taken = std::move(moved);
    EXPECT_EQ(moved.open().status, qbz::Status::invalid);  // NOLINT: used after the move on purpose
    EXPECT_EQ(taken.open().status, qbz::Status::notFound);
}

std::vector<uint8_t> sealed(const std::vector<uint8_t>& plain, CipherId cipher, bool hidden,
                            const std::string& password) {
    // A cipher that is not hidden is named in the archive, while for a hidden one the reader has
    // to try them. The whole plain archive goes in, so the encrypted file holds the same members.
    writer::EncryptionOptions o;
    o.cipher = cipher;
    o.hidden = hidden;
    o.password = password;
    // A wrong password stays wrong in every run; a hidden cipher takes a
    // random salt that no other cipher passes.
    if (hidden)
        writer::randomiseSalt(o);
    else
        writer::fixSalt(o);
    return writer::encryptArchive(plain, o);
}

TEST(CppArchive, Passwords) {
    const std::vector<uint8_t> plain = archiveOf({{"secret.txt", textBytes(5000, 4)}});
    Written w(sealed(plain, CipherId::twofish, false, "right"));
    struct Case {
        const char* name;
        std::optional<std::string_view> password;
        qbz::Status status;
        qbz::MessageId message;
    };
    // A wrong password and a missing one share a status and differ in their message, 23 against 6.
    const Case cases[] = {
        {"right", "right", qbz::Status::ok, 0},
        {"wrong", "wrong!", qbz::Status::password, 23},
        {"none", std::nullopt, qbz::Status::password, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qbz::Options options;
        options.password = c.password;
        qbz::Archive archive(w.path, options);
        const qbz::Result r = archive.open();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        // The cipher is looked at only after a successful open, since the other cases end before
        // the properties are complete.
        if (r) {
            EXPECT_EQ(archive.properties().cipher, static_cast<unsigned>(CipherId::twofish));
        }
    }

    // Asked once, then kept for the archive's later operations; the hidden
    // cipher is found by trial.
    Written hidden(sealed(plain, CipherId::cast128, true, "asked"));
    // Counts the questions: open, extract and test all need the password, but the callback may run
    // just once.
    int asked = 0;
    qbz::Options options;
    options.askPassword = [&](std::string& password) {
        ++asked;
        password = "asked";
        return true;
    };
    qbz::Archive archive(hidden.path, options);
    ASSERT_TRUE(archive.open());
    // The properties name the cipher that the trial found, although the archive was written with
    // it hidden.
    EXPECT_EQ(archive.properties().cipher, static_cast<unsigned>(CipherId::cast128));
    qbz::MemorySink memory;
    ASSERT_TRUE(archive.extract(memory));
    EXPECT_TRUE(archive.test());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(memory.contents(0).size(), 5000u);
    // Declining to give one is a missing password.
    options.askPassword = [](std::string&) { return false; };
    qbz::Archive declined(hidden.path, options);
    EXPECT_EQ(declined.open().status, qbz::Status::password);
}

TEST(CppArchive, SplitArchivesOpenByTheirFirstFile) {
    test::TempDir dir;
    const std::vector<uint8_t> plain = archiveOf(sampleMembers());
    const std::string name = (dir / "split.qbz").string();
    const std::vector<std::string> volumes =
        writer::writeVolumes(name, writer::splitIntoVolumes(sealed(plain, CipherId::aes, false, "pw"), 150000));
    // At least one volume has to lie between the first and the last, so that the callback is
    // tested more than once.
    ASSERT_GE(volumes.size(), 3u);
    std::vector<std::string> asked;
    qbz::Options options;
    options.password = "pw";
    // Called with the name of a volume before it is used; returning true goes on, false stops the
    // operation.
    options.nextVolume = [&](std::string_view volume) {
        asked.emplace_back(volume);
        return true;
    };
    qbz::Archive archive(name, options);
    qbz::MemorySink memory;
    ASSERT_TRUE(archive.extract(memory));
    EXPECT_TRUE(archive.properties().split);
    EXPECT_EQ(bytesOf(memory.contents(2)), sampleMembers()[2].bytes);
    // The first volume is opened by its own name, so the callback sees the later ones, each once
    // and in order.
    EXPECT_EQ(asked, std::vector<std::string>(volumes.begin() + 1, volumes.end()));

    // A volume refused stops the operation; a missing one is not found.
    options.nextVolume = [](std::string_view) { return false; };
    qbz::Archive refused(name, options);
    const qbz::Result stopped = refused.test();
    EXPECT_EQ(stopped.status, qbz::Status::stopped) << stopped.text;
    EXPECT_EQ(stopped.message, 37u);
    fs::remove(volumes.back());
    // New options are needed because the old ones still carry the callback that refuses. Without a
    // callback the volume is looked for directly, and its absence gives notFound with the name in
    // the text.
    qbz::Options plainOptions;
    plainOptions.password = "pw";
    qbz::Archive missing(name, plainOptions);
    const qbz::Result lost = missing.test();
    EXPECT_EQ(lost.status, qbz::Status::notFound) << lost.text;
    EXPECT_NE(lost.text.find(volumes.back()), std::string::npos) << lost.text;
}

// A sink that gives up (or throws) after some bytes.
class FailingSink final : public qbz::Sink {
public:
    // stop and fail both return false from write() and differ in failed(): the first counts as the
    // caller's wish to stop, the second as an output error.
    enum class How { stop, fail, throwBadAlloc, throwOther };
    explicit FailingSink(How how) : how_(how) {}
    bool write(size_t, std::span<const std::byte> data) override {
        seen_ += data.size();
        // The count runs across entries. The 3000 bytes of the first entry pass, and the sink
        // gives up within the large one, once 5000 have come.
        if (seen_ < 5000) return true;
        switch (how_) {
        case How::throwBadAlloc: throw std::bad_alloc();
        case How::throwOther: throw std::runtime_error("sink");
        default: return false;
        }
    }
    // True only after the limit is reached, so an operation that asks earlier does not see a
    // failure that has not happened.
    bool failed() const override { return how_ == How::fail && seen_ >= 5000; }

private:
    How how_;
    uint64_t seen_ = 0;
};

TEST(CppArchive, ProgressAndStopping) {
    Written w(archiveOf(sampleMembers()));
    std::vector<uint64_t> reported;
    qbz::Options options;
    options.progress = [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, 1503010u);
        reported.push_back(done);
        return true;
    };
    qbz::Archive archive(w.path, options);
    qbz::MemorySink memory;
    ASSERT_TRUE(archive.extract(memory));
    // Reports start at 0 and end at the total. In between they may repeat but not go back, since
    // is_sorted allows equal neighbours.
    ASSERT_GE(reported.size(), 3u);  // two blocks and the end
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.front(), 0u);
    EXPECT_EQ(reported.back(), 1503010u);

    // Accepts the report at 0 and refuses the first one after it, so the work has begun when it is
    // stopped.
    options.progress = [](uint64_t done, uint64_t) { return done == 0; };
    qbz::Archive stoppedByProgress(w.path, options);
    // The calls run from left to right on one archive, which shows that a stopped operation does
    // not prevent the next. Message 6 also goes with a missing password, so it is the status that
    // tells the two apart.
    for (const qbz::Result& r : {stoppedByProgress.extract(memory), stoppedByProgress.test()}) {
        EXPECT_EQ(r.status, qbz::Status::stopped);
        EXPECT_EQ(r.message, 6u);
    }

    struct Case {
        FailingSink::How how;
        qbz::Status status;
    };
    // Exceptions from a sink do not leave extract(); they are turned into a status, with bad_alloc
    // kept apart from the rest.
    for (const Case& c : {Case{FailingSink::How::stop, qbz::Status::stopped}, Case{FailingSink::How::fail, qbz::Status::writeFailed},
                          Case{FailingSink::How::throwBadAlloc, qbz::Status::outOfMemory},
                          Case{FailingSink::How::throwOther, qbz::Status::failed}}) {
        qbz::Archive plain(w.path);
        FailingSink sink(c.how);
        EXPECT_EQ(plain.extract(sink).status, c.status) << static_cast<int>(c.how);
    }
    qbz::Archive plain(w.path);
    // A FileSink does not create the folders above its file, whereas extractTo() makes missing
    // levels.
    qbz::FileSink nowhere((w.dir / "no" / "such" / "folder").string());
    const qbz::Result r = plain.extract(0, nowhere);
    EXPECT_EQ(r.status, qbz::Status::writeFailed);
    EXPECT_EQ(r.message, 11u);
}

// Records what an operation tells.
class RecordingReporter final : public qbz::Reporter {
public:
    using Reporter::message;
    // Overriding one overload would hide the base class's others of the same name, which the
    // using-declaration above prevents. Only the numbers are kept, as the tests compare their
    // order.
    void message(qbz::MessageId id, std::span<const qbz::Argument>) override { ids.push_back(id); }
    std::vector<qbz::MessageId> ids;
};

TEST(CppArchive, AReporterSeesEveryMessage) {
    Written w(archiveOf(sampleMembers()));
    RecordingReporter reporter;
    qbz::Options options;
    options.reporter = &reporter;
    qbz::Archive archive(w.path, options);
    ASSERT_TRUE(archive.open());
    EXPECT_EQ(reporter.ids, (std::vector<qbz::MessageId>{34}));
    // The list keeps growing over operations, so it is emptied to see the messages of the
    // extraction alone.
    reporter.ids.clear();
    qbz::MemorySink memory;
    ASSERT_TRUE(archive.extract(memory));
    // Message 34 comes again, although the archive was already opened.
    EXPECT_EQ(reporter.ids, (std::vector<qbz::MessageId>{34, 3, 9, 32, 25, 25, 25, 30, 31}));
    // The arguments fill the gaps in the text in order, and large numbers are grouped by
    // thousands.
    EXPECT_EQ(qbz::formatMessage(3, std::vector<qbz::Argument>{4u, uint64_t{1503010}}),
              "The archive holds 4 files, 1,503,010 bytes in all.");
}

// Several archives at once, one per thread, extracted and tested while the
// others are: each comes out whole.
TEST(CppArchive, SeveralArchivesAtOnce) {
    constexpr int kThreads = 4;
    test::TempDir dir;
    std::vector<std::vector<Member>> sets;
    std::vector<std::string> paths;
    for (int t = 0; t < kThreads; ++t) {
        // Sizes and seeds depend on the thread, so data that strayed from one archive into another
        // would not compare equal.
        sets.push_back({{"a.txt", textBytes(200000 + 1000 * t, 10 + t)}, {"b.txt", textBytes(7000, 20 + t)}});
        paths.push_back((dir / ("arc" + std::to_string(t) + ".qbz")).string());
        const std::vector<uint8_t> plain = archiveOf(sets.back());
        // Threads 1 and 3 read archives with a hidden cipher while 0 and 2 read plain ones, so
        // both paths run at the same time. The password is given to all of them and does not
        // disturb the plain ones.
        writer::writeFile(paths.back(), t % 2 == 0 ? plain : sealed(plain, CipherId::serpent, true, "pw"));
        // Files to replace, so that replacements run side by side.
        test::writeAll(dir / ("out" + std::to_string(t)) / "a.txt", "old");
    }
    // The threads only count failures here, and the main thread checks the sum once they are done.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads run. The vectors
        // are shared by reference and no longer altered.
        threads.emplace_back([&, t] {
            qbz::Options options;
            options.password = "pw";
            qbz::Archive archive(paths[t], options);
            for (int round = 0; round < 3; ++round) {
                // A new sink for each round, so that bytes from an earlier one cannot make a
                // comparison succeed.
                qbz::MemorySink memory;
                if (!archive.extract(memory) || bytesOf(memory.contents(0)) != sets[t][0].bytes ||
                    bytesOf(memory.contents(1)) != sets[t][1].bytes || !archive.test())
                    ++failures;
                // The first round replaces the prepared file and the later ones replace the
                // thread's own output.
                if (!archive.extractTo((dir / ("out" + std::to_string(t))).string())) ++failures;
            }
        });
    }
    // All threads must have ended before the count and the extracted files are read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(fileBytes(dir / ("out" + std::to_string(t)) / "a.txt"), sets[t][0].bytes);
}

TEST(CppArchive, VersionAndTexts) {
    EXPECT_STREQ(qbz::version(), "0.970");
    EXPECT_EQ(qbz::cipherName(1), "AES/Rijndael");
    // Numbers without a cipher or a message give an empty string, so a caller can ask about any
    // number.
    EXPECT_EQ(qbz::cipherName(8), "");
    EXPECT_EQ(qbz::messageText(static_cast<qbz::MessageId>(qbz::Notice::nameTaken)).substr(0, 15), "Not extracted: ");
    EXPECT_EQ(qbz::messageText(43), "");
    // The loop relies on failed being the last status; one added after it would not be checked
    // here.
    for (int s = 0; s <= static_cast<int>(qbz::Status::failed); ++s)
        EXPECT_FALSE(qbz::statusText(static_cast<qbz::Status>(s)).empty()) << s;
}

}  // namespace
}  // namespace unqbz
