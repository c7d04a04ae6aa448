// Extraction into a caller's sink: the decoded stream cut into the entries
// of the directory, each selected one handed to the sink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive_reader.h"
#include "archive/entry_output.h"
#include "qbz/archive.h"

namespace unqbz {

class SinkOutput final : public EntryOutput {
public:
    // The reader's directory must stay as it is while the output lives.
    SinkOutput(const ArchiveReader& reader, qbz::Sink& sink);

    int deliver(const uint8_t* data, size_t n) override;
    bool writeFailed() override { return failed_; }
    void abandon() override {}
    uint32_t currentEntry() const override { return current_; }
    const std::string& currentName() const override;
    const std::string& failedName() const override { return currentName(); }
    uint64_t bytesWritten() const override { return written_; }
    bool filesFailed() const override { return false; }

    // The sink stopped the run (or failed: writeFailed); also when it did so
    // in the final deliver, whose result the run does not look at.
    bool stopped() const { return stopped_; }
    bool failed() const { return failed_; }
    // The sink threw: std::bad_alloc (outOfMemory) or another exception.
    std::optional<qbz::Status> exception() const { return exception_; }

private:
    // A sink call that returned false or threw: the run ends.
    int stop();
    template <class Call>
    bool call(Call sinkCall);

    const ArchiveReader& reader_;
    qbz::Sink& sink_;
    uint32_t current_ = 0;
    uint64_t done_ = 0;     // bytes of the current entry delivered
    bool begun_ = false;    // the current entry's begin has been called
    uint64_t written_ = 0;
    bool stopped_ = false;
    bool failed_ = false;
    std::optional<qbz::Status> exception_;
};

}  // namespace unqbz
