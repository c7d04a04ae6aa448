// Where extraction puts the decoded stream: cut into the directory's entries,
// in order, the selected ones written somewhere (files, or a caller's sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace unqbz {

class EntryOutput {
public:
    static constexpr int kQuit = 2;  // deliver's result when the run is to end here

    virtual ~EntryOutput() = default;

    // Hands the next n decoded bytes to the entries: 0, or kQuit. deliver(
    // nullptr, 0) completes the entries that need no more data. Once a write
    // has failed it writes, opens and completes nothing more.
    virtual int deliver(const uint8_t* data, size_t n) = 0;
    // True once a write has failed: the run ends with message 11.
    virtual bool writeFailed() = 0;
    // Ends an unfinished entry as far as the output allows (an unfinished
    // replacement leaves the old file).
    virtual void abandon() = 0;

    virtual uint32_t currentEntry() const = 0;
    // The entry being written, or the last one once all are done.
    virtual const std::string& currentName() const = 0;
    // After a write error: the entry it struck.
    virtual const std::string& failedName() const = 0;
    virtual uint64_t bytesWritten() const = 0;
    // Selected entries that could not be written (the run goes on, but fails).
    virtual bool filesFailed() const = 0;
};

}  // namespace unqbz
