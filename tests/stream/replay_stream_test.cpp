/*
 * Checks a stream that keeps a copy of what it has read, so that the bytes can be delivered again
 * after a rewind. Each test puts it over a memory stream of known bytes and drains it through
 * readAll, sometimes mixed with single-byte reads. The cases cover rewinding repeatedly, switching
 * the recording off while kept bytes are still unread, and rewinding after the inner stream has
 * run out.
 */
#include "stream/replay_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace unqbz {
namespace {

std::vector<uint8_t> sequence(size_t n) {
    std::vector<uint8_t> v(n);
    // Since 13 is odd, the values repeat only after 256 bytes, so a read that is off by fewer than
    // 256 bytes shows up.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

// Reads n bytes in pieces of at most piece, as callers on a volume boundary do.
std::vector<uint8_t> readAll(Stream& s, size_t n, uint32_t piece) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    while (out.size() < n) {
        const uint32_t got = s.read(buffer.data(), static_cast<uint32_t>(std::min<size_t>(piece, n - out.size())));
        // An empty read ends the loop, so the result may be shorter than n; callers compare its
        // size or content.
        if (got == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

struct Replay {
    explicit Replay(const std::vector<uint8_t>& data) {
        auto memory = std::make_unique<MemoryStream>();
        memory->attach(data.data(), data.size());
        stream = std::make_unique<ReplayStream>(std::move(memory));
    }
    std::unique_ptr<ReplayStream> stream;
};

TEST(ReplayStream, RewindDeliversTheSameBytesThenGoesOn) {
    const std::vector<uint8_t> data = sequence(1000);
    Replay r(data);
    std::vector<uint8_t> first = readAll(*r.stream, 300, 64);
    first.push_back(r.stream->readByte());
    EXPECT_EQ(first, std::vector<uint8_t>(data.begin(), data.begin() + 301));
    r.stream->rewind();
    // Bytes and pieces mixed, across the end of the copy into the rest.
    std::vector<uint8_t> again;
    again.push_back(r.stream->readByte());
    // One byte and 499 more make 500. The first 301 come from the copy, the rest from the inner
    // stream, and they must be recorded too for the next rewind.
    const std::vector<uint8_t> more = readAll(*r.stream, 499, 100);
    again.insert(again.end(), more.begin(), more.end());
    EXPECT_EQ(again, std::vector<uint8_t>(data.begin(), data.begin() + 500));
    r.stream->rewind();
    EXPECT_EQ(readAll(*r.stream, 1000, 333), data);
    EXPECT_EQ(r.stream->error(), 0u);
}

TEST(ReplayStream, StoppedRecordingStillDeliversWhatIsKeptOnce) {
    const std::vector<uint8_t> data = sequence(400);
    Replay r(data);
    readAll(*r.stream, 200, 50);
    r.stream->rewind();
    readAll(*r.stream, 50, 50);
    r.stream->stopRecording();
    // After the rewind 50 of the 200 kept bytes were read. The 350 here are the 150 still kept,
    // then 200 new ones.
    EXPECT_EQ(readAll(*r.stream, 350, 70), std::vector<uint8_t>(data.begin() + 50, data.end()));
    // Nothing is kept any more: a rewind now starts where the stream is.
    r.stream->rewind();
    // The stream stands at its end, so the rewind has nothing to go back to and the read is empty.
    EXPECT_EQ(readAll(*r.stream, 10, 10), std::vector<uint8_t>{});
}

TEST(ReplayStream, RewindClearsTheEndOfTheInnerStream) {
    const std::vector<uint8_t> data = sequence(20);
    Replay r(data);
    EXPECT_EQ(readAll(*r.stream, 30, 8).size(), 20u);
    r.stream->readByte();  // past the end
    EXPECT_NE(r.stream->error(), 0u);
    // The error belongs to the end that was reached, so it has to go with the rewind and come back
    // once the 20 bytes are used up again.
    r.stream->rewind();
    EXPECT_EQ(r.stream->error(), 0u);
    EXPECT_EQ(readAll(*r.stream, 20, 7), data);
    r.stream->readByte();
    EXPECT_NE(r.stream->error(), 0u);
}

}  // namespace
}  // namespace unqbz
