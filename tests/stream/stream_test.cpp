/*
 * Tests the basic byte streams: files, memory ranges read or written in either direction, and the
 * buffer that sits on top of another stream. Much of it is about how failure is reported: a
 * transfer returns the count it managed, and error flags stay readable afterwards, with different
 * rules for files and memory. The buffer tests look at the inner stream directly, either at the
 * sizes it was asked for or at the memory it wrote to, to tell buffered work from direct
 * transfers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include "stream/stream.h"
#include "support/temp_dir.h"

namespace unqbz {
namespace {

std::vector<uint8_t> sequence(size_t n) {
    std::vector<uint8_t> v(n);
    // The second term makes blocks of 256 differ: byte 0 is 0, but byte 256 is 1792 + 1, which is
    // 1 modulo 256. Bytes 4096 apart differ by 16, so a buffer delivered twice or skipped is
    // noticed.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return v;
}

// A memory source that records the size of every read it is asked for.
class RecordingSource final : public Stream {
public:
    explicit RecordingSource(std::vector<uint8_t> data) : Stream(StreamMode::read), data_(std::move(data)) {}
    uint32_t flush() override { return 0; }
    uint32_t read(uint8_t* destination, uint32_t n) override {
        // Stores the size asked for, before it is clamped to what is left, so tests see the
        // buffer's requests and not the results.
        requests.push_back(n);
        const auto k = static_cast<uint32_t>(std::min<size_t>(n, data_.size() - pos_));
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), k, destination);
        pos_ += k;
        transferred_ += k;
        return k;
    }
    uint32_t write(const uint8_t*, uint32_t) override { return 0; }
    uint8_t readByte() override { return 0; }
    void writeByte(uint32_t) override {}
    uint32_t error() override { return flags_; }
    std::vector<uint32_t> requests;

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(BufferedStream, CapacityIsRoundedDownTo16WithMinimum4096) {
    // Small requests are lifted to 4096. Above that the size is cut to a multiple of 16: 4111
    // gives 4096, and 5000 gives 312 * 16 = 4992.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 4096}, {100, 4096}, {4111, 4096}, {5000, 4992}, {8192, 8192}};
    for (auto [requested, expected] : cases) {
        BufferedStream s(requested, std::make_unique<MemoryStream>(), StreamMode::read);
        EXPECT_EQ(s.capacity(), expected) << requested;
    }
}

TEST(BufferedStream, ShortFileReadSetsErrorAfterTwoEmptyResults) {
    test::TempDir dir;
    writeFile(dir / "three", {1, 2, 3});
    auto file = std::make_unique<FileStream>(StreamMode::read);
    ASSERT_EQ(file->open((dir / "three").string()), 0u);
    BufferedStream s(0, std::move(file), StreamMode::read);
    uint8_t out[10] = {};
    // The file ends after 3 of 10 bytes. The caller still gets those 3, but the buffer, unlike the
    // file stream below it, flags the shortfall.
    EXPECT_EQ(s.read(out, 10), 3u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_NE(s.error() & ioError, 0u);
    EXPECT_EQ(s.read(out, 10), 0u);
}

TEST(FileStream, EndOfFileAndMissingFile) {
    test::TempDir dir;
    writeFile(dir / "one", {9});
    FileStream f(StreamMode::read);
    ASSERT_EQ(f.open((dir / "one").string()), 0u);
    uint8_t b[4];
    EXPECT_EQ(f.read(b, 4), 1u);
    EXPECT_EQ(f.read(b, 4), 0u);
    EXPECT_EQ(f.error(), 0u);  // a short read is just the end
    // A byte read has no count with which to report the end, so it must set the flag, where the
    // block read above does not.
    f.readByte();
    EXPECT_EQ(f.error(), uint32_t{ioError});
    // The failed byte read is not counted; the position stays at the one real byte.
    EXPECT_EQ(f.position(0), 1u);

    FileStream missing(StreamMode::read);
    EXPECT_NE(missing.open((dir / "absent").string()) & notOpen, 0u);
    // Without an open file, block reads of any tested length return 0 and add no flag; only the
    // byte read adds ioError to notOpen.
    EXPECT_EQ(missing.read(b, 0), 0u);
    EXPECT_EQ(missing.error(), uint32_t{notOpen});
    EXPECT_EQ(missing.read(b, 1), 0u);
    EXPECT_EQ(missing.error(), uint32_t{notOpen});
    missing.readByte();
    EXPECT_EQ(missing.error(), uint32_t{notOpen | ioError});
}

TEST(FileStream, WriteThenReadBack) {
    test::TempDir dir;
    const auto data = sequence(10000);
    {
        // The inner scope destroys the writing stream before the file is opened again for reading.
        auto file = std::make_unique<FileStream>(StreamMode::write);
        ASSERT_EQ(file->open((dir / "out").string()), 0u);
        BufferedStream s(4096, std::move(file), StreamMode::write);
        s.writeByte(data[0]);
        EXPECT_EQ(s.write(data.data() + 1, 9998), 9998u);
        s.writeByte(data[9999] | 0x100u);  // only the low 8 bits count
        // Pushes out the bytes still in the buffer; error and position are checked after it so
        // that they cover the last write as well.
        s.finish();
        EXPECT_EQ(s.error(), 0u);
        EXPECT_EQ(s.position(0), 10000u);
    }
    FileStream f(StreamMode::read);
    ASSERT_EQ(f.open((dir / "out").string()), 0u);
    // One byte larger than the file should be, so that a surplus byte at the end would change the
    // count.
    std::vector<uint8_t> back(10001);
    EXPECT_EQ(f.read(back.data(), 10001), 10000u);
    back.resize(10000);
    EXPECT_EQ(back, data);
}

// A short write is lost data, unlike a short read.
TEST(FileStream, FailedWritesAreFlagged) {
    // On Linux, writes to this device fail as if the disk were full; on systems without it the
    // test is skipped.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto data = sequence(1 << 17);
    FileStream f(StreamMode::write);
    ASSERT_EQ(f.open("/dev/full"), 0u);
    EXPECT_LT(f.write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_NE(f.error() & ioError, 0u);
}

TEST(MemoryStream, BackwardsWritesGoDownwards) {
    uint8_t a[4] = {0, 0, 0, 0};
    MemoryStream m(StreamMode::write);
    // With the backwards flag the range is used from its last byte down: the first byte written
    // lands in a[3].
    m.attach(a, 4, true);
    const uint8_t in[3] = {1, 2, 3};
    EXPECT_EQ(m.write(in, 3), 3u);
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(a[1], 3);
    // data() points to the lowest byte written so far, here a[1] after three bytes, so the result
    // can be taken from there upwards.
    EXPECT_EQ(m.data(), a + 1);
    // The argument is added to the bytes already transferred: 3 + 10.
    EXPECT_EQ(m.position(10), 13u);
    m.writeByte(4);
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(m.data(), a);
    EXPECT_EQ(m.error(), 0u);
    m.writeByte(5);  // no room: flagged, nothing written before the range
    EXPECT_EQ(m.error(), uint32_t{ioError});

    MemoryStream r;
    r.attach(a, 4, true);
    // The array now holds 4, 3, 2, 1, so reading downwards returns the bytes in the order they
    // were written.
    EXPECT_EQ(r.readByte(), 1);
    uint8_t out[5] = {};
    // Three bytes are left of the five asked for. Memory flags a short read, where a file stream
    // treats it as a plain end.
    EXPECT_EQ(r.read(out, 5), 3u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(r.error(), uint32_t{ioError});
}

TEST(MemoryStream, OverlongTransfersAreClampedAndFlagged) {
    uint8_t a[4] = {};
    const auto src = sequence(10);
    MemoryStream m(StreamMode::write);
    m.attach(a, 4, false);
    EXPECT_EQ(m.write(src.data(), 10), 4u);
    EXPECT_EQ(m.error(), uint32_t{ioError});
    EXPECT_EQ(a[3], src[3]);
    m.attach(a, 4, false);  // attaching clears the flags
    EXPECT_EQ(m.error(), 0u);
}

TEST(MemoryStream, FastPathAndVirtualReadsAgree) {
    const auto data = sequence(6);
    MemoryStream m;
    m.attach(data.data(), data.size());
    // The fast and the virtual calls share one cursor and one count, so they can be mixed freely
    // without losing or repeating a byte.
    EXPECT_EQ(m.nextByte(), data[0]);
    EXPECT_EQ(m.readByte(), data[1]);
    uint8_t two[2];
    EXPECT_EQ(m.read(two, 2), 2u);
    EXPECT_EQ(two[1], data[3]);
    EXPECT_EQ(m.position(0), 4u);
    EXPECT_EQ(m.nextByte(), data[4]);
    EXPECT_EQ(m.nextByte(), data[5]);
    EXPECT_EQ(m.error(), 0u);
    // Past the end the flag is set and the position stays at 6.
    m.nextByte();
    EXPECT_EQ(m.error(), uint32_t{ioError});
    EXPECT_EQ(m.position(0), 6u);

    MemoryStream empty;
    // A stream with nothing attached behaves like one at its end.
    empty.nextByte();
    EXPECT_EQ(empty.error(), uint32_t{ioError});
}

TEST(BufferedStream, ByteReadsAcrossRefillsMatchTheSource) {
    // The source ends like a file: a short count without a flag.
    const auto data = sequence(10000);
    BufferedStream s(4096, std::make_unique<RecordingSource>(data), StreamMode::read);
    std::vector<uint8_t> got;
    uint8_t chunk[100];
    while (got.size() < data.size()) {
        const size_t i = got.size();
        // The three ways of reading alternate in a cycle of 1 + 1 + 100 = 102 bytes. Byte 4096
        // falls within the block read that starts at 4082, so a read also has to span a refill.
        // The last block read is cut to 2 bytes.
        if (i % 3 == 0) {
            got.push_back(s.nextByte());
        } else if (i % 3 == 1) {
            got.push_back(s.readByte());
        } else {
            const auto k = static_cast<uint32_t>(std::min<size_t>(100, data.size() - i));
            ASSERT_EQ(s.read(chunk, k), k);
            got.insert(got.end(), chunk, chunk + k);
        }
    }
    EXPECT_EQ(got, data);
    // Taking exactly the last byte is no error; the request after it is.
    EXPECT_EQ(s.error(), 0u);
    s.nextByte();
    EXPECT_NE(s.error() & ioError, 0u);
}

TEST(BufferedStream, LargeReadsBypassTheBuffer) {
    auto source = std::make_unique<RecordingSource>(sequence(20000));
    // The buffer takes ownership on the next line; this pointer is for looking at the requests
    // while the buffer lives.
    RecordingSource* raw = source.get();
    BufferedStream s(4096, std::move(source), StreamMode::read);
    // 12293 bytes: three full buffers and 5 more.
    std::vector<uint8_t> out(3 * 4096 + 5);
    EXPECT_EQ(s.read(out.data(), static_cast<uint32_t>(out.size())), out.size());
    ASSERT_GE(raw->requests.size(), 2u);
    EXPECT_EQ(raw->requests[0], 3u * 4096);  // straight into the destination
    EXPECT_EQ(raw->requests[1], 4096u);      // then one refill for the last 5
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), std::vector<uint8_t>(sequence(8)));
    EXPECT_EQ(out.back(), sequence(3 * 4096 + 5).back());
}

TEST(BufferedStream, TopUpKeepsUnreadBytes) {
    auto source = std::make_unique<RecordingSource>(sequence(6000));
    RecordingSource* raw = source.get();
    BufferedStream s(4096, std::move(source), StreamMode::read);
    s.readByte();  // fills 4096
    EXPECT_EQ(s.flush(), 0u);  // buffer full: nothing read
    uint8_t skip[4000];
    // 4095 bytes are unread after the first one, so 4000 can be served without asking the source
    // again. A second request would mean that flush had refilled or dropped them.
    ASSERT_EQ(s.read(skip, 4000), 4000u);
    EXPECT_EQ(raw->requests.size(), 1u);
}

TEST(BufferedStream, FailedInnerWriteStopsWriting) {
    std::vector<uint8_t> room(10);
    auto inner = std::make_unique<MemoryStream>(StreamMode::write);
    inner->attach(room.data(), room.size(), false);
    BufferedStream s(4096, std::move(inner), StreamMode::write);
    const auto data = sequence(9000);
    // The inner range takes 10 bytes and the data exceed two buffers, so the failure shows during
    // this call and not first at finish.
    const uint32_t accepted = s.write(data.data(), 9000);
    EXPECT_LT(accepted, 9000u);
    EXPECT_NE(s.error() & ioError, 0u);
    // Once the inner write has failed, later writes accept nothing, even if they would fit in the
    // buffer.
    EXPECT_EQ(s.write(data.data(), 10), 0u);
}

TEST(BufferedStream, WritePositionCountsPendingBytes) {
    std::vector<uint8_t> room(100);
    auto inner = std::make_unique<MemoryStream>(StreamMode::write);
    inner->attach(room.data(), room.size(), false);
    BufferedStream s(0, std::move(inner), StreamMode::write);
    s.writeByte(7);
    s.writeByte(8);
    // Two bytes wait in the buffer and one is asked about, so the result is 3 although the inner
    // memory is still untouched.
    EXPECT_EQ(s.position(1), 3u);
    EXPECT_EQ(room[0], 0);
    s.finish();
    EXPECT_EQ(room[0], 7);
    EXPECT_EQ(room[1], 8);
    // The two bytes have moved from pending to written and must not be counted twice.
    EXPECT_EQ(s.position(0), 2u);
}

}  // namespace
}  // namespace unqbz
