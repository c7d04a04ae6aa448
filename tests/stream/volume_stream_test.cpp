// The multi-volume stream on volume files written to a temporary folder.
#include "stream/volume_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

// The five bytes expected at the start of each further volume; TwoVolumes overwrites the last two
// for the first file.
const std::vector<uint8_t> kHeader = {'Q', 'B', 'Z', 0, 0};

std::vector<uint8_t> counting(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    // Values wrap from 255 to 0. The first volume's data end at 227 and the second's start at 101,
    // so a byte lost or added at the seam changes the sequence.
    std::iota(v.begin(), v.end(), start);
    return v;
}

void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    test::writeAll(p, std::string(bytes.begin(), bytes.end()));
}

// arc.qbz of 1000 bytes and arc.000 of 400 bytes, both starting with the
// 5-byte signature or volume header.
struct TwoVolumes {
    // Fills data with the payloads alone, 995 + 395 = 1390 bytes; this is what a reader should
    // see.
    TwoVolumes() {
        first = kHeader;
        first[3] = 0x9E;
        first[4] = 0x48;
        const auto a = counting(995, 1), b = counting(395, 101);
        first.insert(first.end(), a.begin(), a.end());
        second = kHeader;
        second.insert(second.end(), b.begin(), b.end());
        data = a;
        data.insert(data.end(), b.begin(), b.end());
        writeBytes(dir / "arc.qbz", first);
        writeBytes(dir / "arc.000", second);
    }
    // The stream as the archive reader builds it: the signature already read.
    std::unique_ptr<VolumeStream> open() {
        auto file = std::make_unique<FileStream>(StreamMode::read);
        EXPECT_EQ(file->open((dir / "arc.qbz").string()), 0u);
        // Moves the file past its first 5 bytes, so 995 of the 1000 are left for the volume
        // stream.
        uint8_t signature[5];
        EXPECT_EQ(file->read(signature, 5), 5u);
        auto s = std::make_unique<VolumeStream>(std::move(file), 1000, (dir / "arc.qbz").string(), kHeader);
        // The callback keeps a pointer to this object, so the object must stay in place and
        // outlive the stream. Tests may change answer after open().
        s->setConfirm([this](const std::string& name) {
            asked.push_back(name);
            return answer;
        });
        return s;
    }
    test::TempDir dir;
    std::vector<uint8_t> first, second, data;
    std::vector<std::string> asked;
    bool answer = true;
};

TEST(VolumeStream, JoinsTheVolumesWithoutTheirHeaders) {
    TwoVolumes v;
    BufferedStream buffered(0, v.open(), StreamMode::read);
    std::vector<uint8_t> out(1390);
    EXPECT_EQ(buffered.read(out.data(), 1390), 1390u);
    EXPECT_EQ(out, v.data);
    EXPECT_EQ(buffered.error(), 0u);
    EXPECT_EQ(v.asked, (std::vector<std::string>{(v.dir / "arc.000").string()}));
    buffered.readByte();  // past the end of the last (short) volume
    EXPECT_EQ(buffered.error() & (ioError | volumeMissing), uint32_t{ioError});
    // The second file has 400 bytes against the volume size of 1000, which marks it as the last;
    // no further volume is asked for.
    EXPECT_EQ(v.asked.size(), 1u);
}

TEST(VolumeStream, AReadStopsAtTheEndOfAVolume) {
    TwoVolumes v;
    auto s = v.open();
    std::vector<uint8_t> out(1390);
    size_t got = 0;
    // 985 bytes leave 10 in the first volume, so the request for 100 returns 10 and does not go on
    // into the next file.
    for (uint32_t n : {985u, 100u}) got += s->read(out.data() + got, n);
    EXPECT_EQ(got, 995u);  // 10 bytes were left in the first volume
    // The next volume is opened by the read that needs it, not as soon as the previous one is used
    // up.
    EXPECT_TRUE(v.asked.empty());
    EXPECT_EQ(s->read(out.data() + got, 100), 100u);
    EXPECT_EQ(s->currentName(), (v.dir / "arc.000").string());
    EXPECT_EQ(s->volumeNumber(), 1u);
    got += 100;
    while (got < 1390) {
        out[got++] = s->readByte();
    }
    EXPECT_EQ(out, v.data);
    EXPECT_EQ(s->error(), 0u);
}

TEST(VolumeStream, VolumeFailures) {
    struct Case {
        const char* name;
        std::vector<uint8_t> secondHeader;  // empty: no second volume
        bool answer;
        uint32_t flag;
    };
    const Case cases[] = {
        {"missing", {}, true, volumeMissing},
        {"refused", kHeader, false, volumeRefused},
        {"wrong header", {'Q', 'B', 'Z', 0, 1}, true, volumeHeaderMismatch},
        {"short header", {'Q', 'B', 'Z'}, true, volumeHeaderMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoVolumes v;
        v.answer = c.answer;
        if (c.secondHeader.empty()) {
            std::filesystem::remove(v.dir / "arc.000");
        } else {
            std::vector<uint8_t> second = c.secondHeader;
            // Puts the original payload behind the changed header, so the header is the one
            // difference. For the three-byte header the file is then cut to 3 bytes, too short to
            // hold a header at all.
            second.insert(second.end(), v.second.begin() + 5, v.second.end());
            if (c.secondHeader.size() < 5) second.resize(3);
            writeBytes(v.dir / "arc.000", second);
        }
        auto s = v.open();
        std::vector<uint8_t> out(2000);
        EXPECT_EQ(s->read(out.data(), 2000), 995u);
        // The first read delivers the rest of volume one; this one tries to open the second and
        // fails.
        EXPECT_EQ(s->read(out.data(), 2000), 0u);
        // The mask leaves out flags of other kinds and checks that exactly the expected one of the
        // three is set.
        EXPECT_EQ(s->ownFlags() & (volumeMissing | volumeRefused | volumeHeaderMismatch), c.flag);
        // The name is that of the volume that failed, so a message can point to it.
        EXPECT_EQ(s->currentName(), (v.dir / "arc.000").string());
        EXPECT_EQ(s->read(out.data(), 10), 0u);  // a failed volume layer stays failed
    }
}

TEST(VolumeStream, NoConfirmCallbackMeansNoQuestion) {
    TwoVolumes v;
    auto s = v.open();
    // Removes the callback that open() installed; the next volume is then opened without asking.
    s->setConfirm({});
    std::vector<uint8_t> out(1390);
    BufferedStream buffered(0, std::move(s), StreamMode::read);
    EXPECT_EQ(buffered.read(out.data(), 1390), 1390u);
    EXPECT_TRUE(v.asked.empty());
}

TEST(VolumeStream, VolumeNames) {
    // The number replaces what follows the last dot of the file name and is padded to three
    // digits, growing to four from 1000 on. A dot in a folder name doesn't count, so d.x/arc has
    // no volume names.
    EXPECT_EQ(volumeFileName("arc.qbz", 0), "arc.000");
    EXPECT_EQ(volumeFileName("arc.qbz", 999), "arc.999");
    EXPECT_EQ(volumeFileName("arc.qbz", 1000), "arc.1000");
    EXPECT_EQ(volumeFileName("d.x/arc.tar.qbz", 12), "d.x/arc.tar.012");
    EXPECT_EQ(volumeFileName("arc.", 3), "arc.003");
    EXPECT_EQ(volumeFileName("d.x/arc", 0), std::nullopt);
    EXPECT_EQ(volumeFileName("arc", 0), std::nullopt);
}

TEST(VolumeStream, AnArchiveNameWithoutADotHasNoFurtherVolumes) {
    test::TempDir dir;
    std::vector<uint8_t> first = kHeader;
    // 5 header bytes and 15 of data. The file is exactly as long as the volume size, so the stream
    // expects another volume.
    first.resize(20, 7);
    writeBytes(dir / "arc", first);
    auto file = std::make_unique<FileStream>(StreamMode::read);
    file->open((dir / "arc").string());
    uint8_t signature[5];
    file->read(signature, 5);
    VolumeStream s(std::move(file), 20, (dir / "arc").string(), kHeader);
    std::vector<uint8_t> out(30);
    EXPECT_EQ(s.read(out.data(), 30), 15u);
    EXPECT_EQ(s.read(out.data(), 30), 0u);
    // No name can be formed for the next volume, and this is reported like a missing file.
    EXPECT_NE(s.ownFlags() & volumeMissing, 0u);
}

}  // namespace
}  // namespace unqbz
