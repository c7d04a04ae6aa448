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
        settings.archiveName = name;
        reader = std::make_unique<ArchiveReader>(settings);
        reader->attachConsole(console);
        reader->initialise();
    }
    test::TempDir dir;
    std::string name;
    std::vector<std::string> volumeNames;
    Settings settings;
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
        EXPECT_EQ(run.settings.cipherId, id);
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
        // An entered password stays for the rest of the run, an empty entry does not.
        EXPECT_EQ(run.settings.password.has_value(), !c.passwords.empty() && !c.passwords[0].empty());
    }
}

TEST(EncryptedArchives, GivenPasswordIsNotAskedFor) {
    ArchiveRun run(sealed(CipherId::blowfish, false, "given"));
    run.settings.setPassword("given");
    ASSERT_EQ(run.reader->list(), 0);
    EXPECT_EQ(run.console.passwordPrompts, 0);
    EXPECT_EQ(run.settings.cipherId, 2u);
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
        run.settings.assumeYes = true;
        run.settings.setPassword("pw");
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
        run.settings.setPassword("pw");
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
