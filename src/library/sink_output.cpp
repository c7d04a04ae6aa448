/*
 * Cuts the decoded stream into directory entries and passes the selected ones to the caller's
 * sink. deliver keeps its place in current_, done_ and begun_ between calls, so an entry may span
 * blocks and a block may span entries. A sink call that returns false or throws leads to stop, and
 * later deliver calls repeat its result.
 */
#include "library/sink_output.h"

#include <algorithm>
#include <new>
#include <span>

#include "library/entries.h"

namespace unqbz {

SinkOutput::SinkOutput(const ArchiveReader& reader, qbz::Sink& sink) : reader_(reader), sink_(sink) {}

const std::string& SinkOutput::currentName() const {
    static const std::string none;
    if (reader_.entryCount == 0) return none;
    // After the last entry current_ equals entryCount, so the index is held to the last name.
    return reader_.entryNames[std::min(current_, reader_.entryCount - 1)];
}

int SinkOutput::stop() {
    stopped_ = true;
    // The sink is asked only if it did not throw. A failure gives 0, a plain stop kQuit.
    failed_ = !exception_ && sink_.failed();
    return failed_ ? 0 : kQuit;
}

template <class Call>
bool SinkOutput::call(Call sinkCall) {
    try {
        return sinkCall();
    } catch (const std::bad_alloc&) {
        exception_ = qbz::Status::outOfMemory;
    } catch (...) {
        exception_ = qbz::Status::failed;
    }
    return false;
}

int SinkOutput::deliver(const uint8_t* data, size_t n) {
    for (;;) {
        if (stopped_) return failed_ ? 0 : kQuit;
        if (current_ >= reader_.entryCount) return 0;
        const uint32_t e = current_;
        const bool selected = reader_.selected(e);
        const uint64_t size = reader_.entrySizes[e];
        if (selected && !begun_) {
            begun_ = true;
            const qbz::Entry entry = publicEntry(reader_.relativeName(e), size, reader_.entryTimes[e],
                                                 reader_.entryAttributes[e], reader_.options().timeZone);
            if (!call([&] { return sink_.begin(e, entry); })) return stop();
        }
        // With sizes 3, 0 and 5, all selected, and n = 4, the first entry gets 3 bytes, the second
        // begin and end without a write, and the third 1 byte, leaving done_ at 1.
        const auto k = static_cast<size_t>(std::min<uint64_t>(n, size - done_));
        if (selected && k != 0) {
            const std::span<const std::byte> piece(reinterpret_cast<const std::byte*>(data), k);
            if (!call([&] { return sink_.write(e, piece); })) return stop();
            written_ += k;
        }
        done_ += k;
        if (data != nullptr) data += k;
        n -= k;
        if (done_ < size) return 0;  // the block is used up inside the entry
        if (selected && !call([&] { return sink_.end(e); })) return stop();
        ++current_;
        done_ = 0;
        begun_ = false;
    }
}

}  // namespace unqbz
