// Opening split and encrypted archives made by the writer: the messages of
// the password set-up, the hidden cipher's trials, and volume failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "archive/archive_reader.h"
#include "crypto/block_cipher.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/crypto/archive_encryption.h"
#include "writer/stream/volume_writer.h"

namespace unqbz {
namespace {

namespace fs = std::filesystem;
using test::RecordingConsole;

// Two entries over two blocks of text.
std::vector<uint8_t> plainArchive() {
    std::mt19937 gen(5);
    std::vector<uint8_t> a, b;
    for (int i = 0; i < 3000; ++i) a.push_back(static_cast<uint8_t>("abcdefgh \n"[gen() % 10]));
    for (int i = 0; i < 2000; ++i) b.push_back(static_cast<uint8_t>(gen()));
    writer::ArchiveLayout layout;
    layout.blockSizeCode = 0;
    layout.entries = {{"a.txt", 0, 0x3A5C7BE9, a.size()}, {"dir/b.bin", 0, 0x3A5C7BE9, b.size()}};
    writer::SolidStreamWriter stream(0, 1, layout.dataCheckMethod, layout.blockCheckMethod);
    stream.addBytes(a);
    stream.addBytes(b);
    std::vector<uint8_t> bytes = writer::writeHeaderAndDirectory(layout);
    const std::vector<uint8_t> tail = stream.finish();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// A fixed salt keeps runs with a wrong password repeatable: one wrong
// password in 256 passes the one-byte check, and with the hidden cipher each
// of the six ciphers has that chance. Seed 0 takes a random salt (for a hidden
// cipher one under which only the right cipher passes).
std::vector<uint8_t> sealed(CipherId cipher, bool hidden, const std::string& password, uint32_t seed = 0) {
    writer::EncryptionOptions o;
    o.cipher = cipher;
    o.hidden = hidden;
    o.password = password;
    if (seed == 0) {
        writer::randomiseSalt(o);
    } else {
        std::mt19937 gen(seed);
        for (auto& b : o.salt) b = static_cast<uint8_t>(gen());
    }
    return writer::encryptArchive(plainArchive(), o);
}

struct ArchiveRun {
    explicit ArchiveRun(const std::vector<uint8_t>& bytes, uint32_t volumeSize = 0) {
        name = (dir / "arc.qbz").string();
        if (volumeSize == 0) writer::writeFile(name, bytes);
        else volumeNames = writer::writeVolumes(name, writer::splitIntoVolumes(bytes, volumeSize));
        options.archiveName = name;
        reader = std::make_unique<ArchiveReader>(options, console);
    }
    test::TempDir dir;
    std::string name;
    std::vector<std::string> volumeNames;
    ReaderOptions options;
    RecordingConsole console;
    std::unique_ptr<ArchiveReader> reader;
};

TEST(EncryptedArchives, HiddenCipherIsFoundByTrial) {
    for (uint32_t id = 1; id <= 6; ++id) {
        const auto actual = static_cast<CipherId>(id);
        SCOPED_TRACE(cipherName(id));
        ArchiveRun run(sealed(actual, true, "hide and seek"));
        run.console.passwords.push_back("hide and seek");
        ASSERT_EQ(run.reader->list(), 0);
        EXPECT_EQ(run.reader->properties().cipherId, id);
        const auto& ids = run.console.ids;
        ASSERT_GE(ids.size(), 3u);
        EXPECT_EQ(ids[1], 20u);
        EXPECT_EQ(run.console.firstTexts[1], "Unknown");
        // One message 21 per trial, the last one naming the cipher that worked.
        const size_t trials = std::count(ids.begin(), ids.end(), 21u);
        EXPECT_GE(trials, 1u);
        EXPECT_LE(trials, 6u);
        EXPECT_EQ(run.console.firstTexts[1 + trials], cipherName(id));
        ArchiveRun verify(sealed(actual, true, "hide and seek"));
        verify.console.passwords.push_back("hide and seek");
        EXPECT_EQ(verify.reader->test(true), 0);  // the whole stream decrypts and decodes
    }
}

TEST(EncryptedArchives, WrongAndMissingPasswords) {
    struct Case {
        const char* name;
        bool hidden;
        std::vector<std::string> passwords;
        std::vector<MessageId> ids;
    };
    const Case cases[] = {
        {"wrong", false, {"guess"}, {34, 20, 23}},
        {"wrong hidden", true, {"guess"}, {34, 20, 21, 21, 21, 21, 21, 21, 23}},
        {"empty", false, {""}, {34, 20, 6}},
        {"none", true, {}, {34, 20, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveRun run(sealed(CipherId::twofish, c.hidden, "the right one", 7));
        run.console.passwords.assign(c.passwords.begin(), c.passwords.end());
        EXPECT_EQ(run.reader->list(), -2);
        EXPECT_EQ(run.console.ids, c.ids);
        EXPECT_EQ(run.console.passwordPrompts, 1);
        // An entered password stays for the reader's later operations, an
        // empty entry does not.
        const bool entered = !c.passwords.empty() && !c.passwords[0].empty();
        run.reader->list();
        EXPECT_EQ(run.console.passwordPrompts, entered ? 1 : 2);
    }
}

TEST(EncryptedArchives, GivenPasswordIsNotAskedFor) {
    ArchiveRun run(sealed(CipherId::blowfish, false, "given"));
    run.options.password = "given";
    ASSERT_EQ(run.reader->list(), 0);
    EXPECT_EQ(run.console.passwordPrompts, 0);
    EXPECT_EQ(run.reader->properties().cipherId, 2u);
}

TEST(EncryptedArchives, CutEncryptionHeaderIsDamagedData) {
    std::vector<uint8_t> bytes = sealed(CipherId::aes, false, "pw");
    bytes.resize(5 + 20);
    ArchiveRun run(bytes);
    run.console.passwords.push_back("pw");
    EXPECT_EQ(run.reader->list(), -2);
    EXPECT_EQ(run.console.ids, (std::vector<MessageId>{34, 20, 7}));
    EXPECT_EQ(run.console.passwordPrompts, 0);
}

// Split archives decode across every kind of cut: volumes of 6 bytes (one
// byte each after the header, so even the encryption header and every
// cipher unit are cut), 40 bytes (the directory spans volumes) and 1500
// (blocks span volumes).
TEST(EncryptedArchives, SplitArchivesDecodeAcrossVolumes) {
    struct Case {
        CipherId cipher;  // none: not encrypted
        uint32_t volumeSize;
    };
    const Case cases[] = {{CipherId::none, 6},      {CipherId::none, 40},      {CipherId::none, 1500},
                          {CipherId::serpent, 6},   {CipherId::aes, 40},       {CipherId::tripleDes, 1500},
                          {CipherId::cast128, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cipherName(static_cast<uint32_t>(c.cipher))) + " " + std::to_string(c.volumeSize));
        const std::vector<uint8_t> bytes = c.cipher == CipherId::none ? plainArchive() : sealed(c.cipher, false, "pw");
        ArchiveRun run(bytes, c.volumeSize);
        run.options.assumeYes = true;
        run.options.password = "pw";
        for (size_t i = 1; i < run.volumeNames.size(); ++i) run.console.answers.push_back('y');
        EXPECT_EQ(run.reader->test(true), 0);
        EXPECT_EQ(run.console.confirmed.size(), run.volumeNames.size() - 1);
        if (!run.console.confirmed.empty()) {
            EXPECT_EQ(run.console.confirmed.back(), run.volumeNames.back());
        }
        EXPECT_EQ(run.console.ids.back(), 16u);
    }
}

TEST(EncryptedArchives, VolumeFailuresNameTheVolume) {
    struct Case {
        const char* name;
        CipherId cipher;
        uint32_t volumeSize;
        char answer;
        bool remove;  // the volume is missing
        bool damage;  // its header is wrong
        std::vector<MessageId> ids;
    };
    const Case cases[] = {
        {"directory, missing", CipherId::none, 30, 'y', true, false, {34, 37, 10}},
        {"directory, refused", CipherId::none, 30, 'n', false, false, {34, 37, 10}},
        {"directory, wrong header", CipherId::none, 30, 'y', false, true, {34, 37, 7}},
        {"encryption header, missing", CipherId::aes, 20, 'y', true, false, {34, 20, 37, 10}},
        {"encryption header, refused", CipherId::aes, 20, 'n', false, false, {34, 20, 37, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.cipher == CipherId::none ? plainArchive() : sealed(c.cipher, false, "pw");
        ArchiveRun run(bytes, c.volumeSize);
        run.options.password = "pw";
        run.console.answers.push_back(c.answer);
        const std::string second = run.volumeNames.at(1);
        if (c.remove) fs::remove(second);
        if (c.damage) {
            std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4);
            f.put('\x01');
        }
        EXPECT_EQ(run.reader->list(), -2 + (c.cipher == CipherId::none ? -2 : 0));
        EXPECT_EQ(run.console.ids, c.ids);
        EXPECT_EQ(run.console.firstTexts[run.console.ids.size() - 2], second);
        EXPECT_EQ(run.console.confirmed, (std::vector<std::string>{second}));
    }
}

}  // namespace
}  // namespace unqbz

namespace unqbz {
namespace {

// A hidden-cipher archive whose salt lets a second cipher (the decoy) pass
// the one-byte password check as well (about one salt in forty does). The
// search starts at a seed that gives one at once.
struct Decoyed {
    std::vector<uint8_t> archive;
    CipherId decoy = CipherId::none;
};

Decoyed decoyedArchive(CipherId actual, const std::string& password, uint32_t seed) {
    writer::EncryptionOptions o;
    o.cipher = actual;
    o.hidden = true;
    o.password = password;
    for (;; ++seed) {
        std::mt19937 gen(seed);
        for (auto& b : o.salt) b = static_cast<uint8_t>(gen());
        const std::vector<CipherId> passing = writer::ciphersPassingCheck(o);
        if (passing.size() > 1)
            return {writer::encryptArchive(plainArchive(), o), passing[0] == actual ? passing[1] : passing[0]};
    }
}

// The six ciphers with first and second at the front.
std::vector<CipherId> trialOrderWith(CipherId first, CipherId second) {
    std::vector<CipherId> order = {first, second};
    for (uint32_t id = 1; id <= 6; ++id)
        if (static_cast<CipherId>(id) != first && static_cast<CipherId>(id) != second)
            order.push_back(static_cast<CipherId>(id));
    return order;
}

// A wrong cipher whose key passes the check byte does not end the trial: its
// directory does not decode, so the next cipher that passes is tried over
// the same bytes, whichever order the trial takes.
TEST(EncryptedArchives, HiddenCipherGoesOnPastADecoyThatPassesTheCheck) {
    constexpr CipherId actual = CipherId::blowfish;
    const Decoyed d = decoyedArchive(actual, "decoy", 1);
    const std::string decoyName = cipherName(static_cast<uint32_t>(d.decoy));
    struct Case {
        const char* name;
        std::vector<CipherId> order;
        std::vector<std::string> tried;  // the names of the messages 21
        uint32_t volumeSize;             // 0: one file
    };
    const Case cases[] = {
        {"decoy first", trialOrderWith(d.decoy, actual), {decoyName, "Blowfish"}, 0},
        {"decoy last", trialOrderWith(actual, d.decoy), {"Blowfish"}, 0},
        {"decoy first, split", trialOrderWith(d.decoy, actual), {decoyName, "Blowfish"}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveRun run(d.archive, c.volumeSize);
        run.console.answers.assign(1000, 'y');  // every further volume
        run.options.password = "decoy";
        run.options.cipherTrialOrder = c.order;
        ASSERT_EQ(run.reader->list(), 0);
        EXPECT_EQ(run.reader->properties().cipherId, static_cast<uint32_t>(actual));
        std::vector<MessageId> ids = {34, 20};
        ids.insert(ids.end(), c.tried.size(), 21);
        EXPECT_EQ(run.console.ids, ids);
        for (size_t i = 0; i < c.tried.size(); ++i) EXPECT_EQ(run.console.firstTexts[2 + i], c.tried[i]);
        EXPECT_EQ(run.reader->entryNames, (std::vector<std::string>{"a.txt", "dir/b.bin"}));
        EXPECT_EQ(run.reader->test(true), 0);  // and the whole stream decodes under it
    }
    // The shuffled order, whatever it is on each run.
    for (int i = 0; i < 8; ++i) {
        ArchiveRun run(d.archive);
        run.options.password = "decoy";
        ASSERT_EQ(run.reader->list(), 0) << i;
        EXPECT_EQ(run.reader->properties().cipherId, static_cast<uint32_t>(actual));
    }
}

// A directory that does not decode under any cipher that passes is damaged
// data, reported once every cipher has been tried.
TEST(EncryptedArchives, HiddenCipherDamagedDirectoryTriesEveryCipherFirst) {
    std::vector<uint8_t> bytes = sealed(CipherId::cast128, true, "pw", 7);
    // Inside the directory's entries (the check methods before them stay).
    bytes[5 + 32 + 16 + 3] ^= 0x40;
    ArchiveRun run(bytes);
    run.options.password = "pw";
    run.options.cipherTrialOrder = trialOrderWith(CipherId::cast128, CipherId::aes);
    EXPECT_EQ(run.reader->list(), -4);
    EXPECT_EQ(run.console.ids, (std::vector<MessageId>{34, 20, 21, 21, 21, 21, 21, 21, 7}));
    EXPECT_EQ(run.reader->entryCount, 0u);
}

}  // namespace
}  // namespace unqbz
