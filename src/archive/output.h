// Extraction output: output paths and directories, the overwrite question,
// and cutting the decoded stream into files that get their stored times and
// attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/entry_output.h"
#include "archive/reader_options.h"
#include "archive/reporter.h"
#include "archive/time_zone.h"
#include "platform/file_output.h"
#include "stream/stream.h"

namespace unqbz {

// Bit 7 of an entry's attribute byte: extract this entry.
constexpr uint8_t entrySelected = 0x80;

// Hour arithmetic on MS-DOS date/time words; minutes and seconds never change.
uint32_t shiftHours(uint32_t time, uint32_t hours, bool forward);
// The stored local time as UTC.
uint32_t localToUtc(uint32_t time, TimeZoneOffset zone);
// Seconds since 1970 for a date/time word read as UTC; nothing when a field
// is out of range.
std::optional<int64_t> dosTimeToSeconds(uint32_t time);

// Sets the last-write time (the access time stays) and then the attributes:
// read-only (bit 0) clears the write permissions; hidden and system are not
// represented on this platform.
void setFileTimeAndAttributes(const std::string& name, uint32_t time, uint32_t attributes, TimeZoneOffset zone);

// 0 when every missing level was created, nonzero when a creation failed.
int makeDirectories(const std::string& path);

// The output prefix for options.outputDir: 0, -2 (cannot create) or -3
// (the answer to question 24 was no).
int preparePrefix(const ReaderOptions& options, Reporter& reporter, std::string& prefix);

// An entry name (after the prefix) that would leave the output folder: it
// starts with a separator or has a ".." component.
bool isUnsafeEntryName(std::string_view name);

// What createDirectories did: the selected entries it refused, and whether a
// folder could not be created (the operation then ends).
struct FolderResult {
    uint32_t refused = 0;
    bool failed = false;
};

// Refuses, in directory order, every selected entry whose name (past the
// prefix) would leave the output folder (isUnsafeEntryName), goes through a
// folder that is a symbolic link, has a part longer than the file system
// takes or is longer as a whole, or clashes with an earlier selected entry:
// the same name, or a name one of them needs as a folder. Each refusal is
// shown with the entry's name (a Notice) and deselects the entry. Then
// creates, from the last entry to the first, the folders every selected entry
// needs; nothing is created for a refused entry. Time and memory grow with the
// total length of the names, whatever their number.
FolderResult createDirectories(std::span<const std::string> names, std::span<uint8_t> attributes, size_t prefixLength,
                               Reporter& reporter);

// The directory as extraction sees it; sizes, times and attributes have at
// least names.size() elements.
struct EntryTable {
    std::span<std::string> names;
    std::span<const uint64_t> sizes;
    std::span<const uint32_t> times;
    std::span<uint8_t> attributes;
};

// Receives the decoded stream and writes the selected entries in directory
// order. An existing file that is overwritten is replaced only once its new
// contents are complete: until then they go to a temporary file beside it,
// which is removed when extraction ends early. The options are read as they
// are at each question (assumeYes) and file (timeZone).
class OutputWriter final : public EntryOutput {
public:
    OutputWriter(EntryTable entries, const ReaderOptions& options, Reporter& reporter, Stream& outputStream,
                 FileStream& outputFile);
    ~OutputWriter() override;
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Hands the next n decoded bytes to the entries. 0, or 2 when the user
    // chose to quit. deliver(nullptr, 0) completes and creates entries that
    // need no more data. Once a write has failed (outputStream.error() is
    // set) it writes, opens and completes nothing more; a replacement struck
    // by the failure leaves the old file.
    int deliver(const uint8_t* data, size_t n) override;
    bool writeFailed() override { return outputStream_.error() != 0; }

    // 0 opened, 1 open failed, 2 skip, 3 quit, 4 the existing file cannot be replaced.
    int openOutputFile(std::string& name);

    // Ends an unfinished replacement: the old file stays, the temporary goes.
    void abandon() override;

    uint32_t entryCount() const { return static_cast<uint32_t>(entries_.names.size()); }
    uint32_t currentEntry() const override { return currentEntry_; }
    uint64_t entryDone() const { return entryDone_; }
    uint64_t bytesWritten() const override { return bytesWritten_; }
    bool skipExisting() const { return skipExisting_; }
    bool quitRequested() const { return quitRequested_; }
    // Selected files that could not be created or replaced (not those the user skipped).
    bool filesFailed() const override { return filesFailed_; }
    const std::string& currentName() const override;
    const std::string& failedName() const override;

private:
    // Bytes written, or n + 1 once every entry is complete.
    size_t writeToEntry(const uint8_t* data, size_t n);
    void completeEntry();
    bool selected(uint32_t e) const { return (entries_.attributes[e] & entrySelected) != 0; }

    EntryTable entries_;
    const ReaderOptions& options_;
    Reporter& reporter_;
    Stream& outputStream_;
    FileStream& outputFile_;
    uint32_t currentEntry_ = 0;
    uint64_t entryDone_ = 0;
    uint64_t bytesWritten_ = 0;
    bool fileOpen_ = false;
    bool overwriteAll_ = false;  // the answer a to question 26
    bool skipExisting_ = false;
    bool quitRequested_ = false;
    bool filesFailed_ = false;
    // Set while an existing file is being replaced: the temporary's name.
    std::optional<platform::TemporaryFile> replacement_;
    // The entry a write error struck as it was completed.
    std::optional<uint32_t> failedEntry_;
};

}  // namespace unqbz
