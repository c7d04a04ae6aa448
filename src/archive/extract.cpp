// The x, t and v drivers: open the archive, read its directory, decode the
// solid stream block by block, check the digests and hand the bytes to the
// output files (or only count them when testing).
#include <algorithm>
#include <chrono>
#include <memory>
#include <span>

#include "archive/archive_reader.h"
#include "archive/output.h"
#include "codec/block_source.h"
#include "codec/solid_decoder.h"
#include "crypto/checksum.h"
#include "platform/file_output.h"
#include "platform/filesystem.h"

namespace unqbz {

namespace {

// Reads the steady clock, so a change of the system time during a run cannot distort an elapsed
// time. Only the difference of two readings has a meaning.
uint64_t ticksMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// An empty name is answered here, before the file system is asked.
bool archiveExists(const ReaderOptions& options) {
    return !options.archiveName.empty() && platform::isExistingFile(options.archiveName);
}

// Both drivers build their block source from this, after readDirectory has succeeded; headerOnly
// is true just for the quick test.
BlockSourceSetup blockSourceSetup(ArchiveReader& reader, bool headerOnly) {
    const ArchiveProperties& properties = reader.properties();
    BlockSourceSetup setup;
    setup.maxBlock = reader.blockBytes();
    setup.modelLevel = properties.modelLevel;
    setup.dataCheckMethod = properties.dataCheckMethod;
    setup.blockCheckMethod = properties.blockCheckMethod;
    setup.threads = reader.options().threads;
    setup.headerOnly = headerOnly;
    setup.volumes = reader.volumes();
    return setup;
}

// extractEntries results.
enum ExtractResult {
    // These values go no further than the switch in runExtraction, which turns them into messages
    // and a return of 0 or -1.
    extractOk = 0,
    extractNoMemory = 1,
    extractDataError = 2,
    extractDecoderFailure = 3,
    extractWriteError = 5,
    extractQuit = 6,
    extractSizeMismatch = 7,
    extractDigestMismatch = 8,
    extractUnsupported = 9,
    extractStopped = 10,  // the reporter asked to stop
};

// What the block loop of x leaves besides its result. partlyFailed tells
// whether extraction went on past a failure: a block whose stored digest
// differed, or a selected file that could not be created or replaced.
struct ExtractOutcome {
    bool partlyFailed = false;
    // A copy of the name, because the OutputWriter made in runExtraction is destroyed before
    // message 11 is shown.
    std::string failedFile;  // after extractWriteError: the file whose writing failed
};

// Decodes block by block and hands each block to writer until the stream ends, the last selected
// entry is complete or something fails. Failures come back as an ExtractResult and mostly without
// a message; the caller shows it. Exceptions are left to the caller too.
int extractEntries(ArchiveReader& reader, EntryOutput& writer, ExtractOutcome& outcome) {
    const ReaderOptions& options = reader.options();
    const ArchiveProperties& properties = reader.properties();
    Reporter& reporter = reader.reporter();
    Stream& input = reader.inputStream();
    const uint32_t count = reader.entryCount;

    std::unique_ptr<BlockSource> source = openBlockSource(input, blockSourceSetup(reader, false));
    BlockSource& decoder = *source;
    // Requested before begin, and matched by the wipe in finish under the same condition.
    if (properties.cipherId != 0) decoder.keepSecret();

    // The run may stop as soon as the last selected entry is complete.
    uint32_t lastSelected = 0;
    // Leaves the highest selected index, or 0 when nothing is selected.
    for (uint32_t e = 0; e < count; ++e)
        if (reader.selected(e)) lastSelected = e;
    // Going on to the end of the stream needs both the reader's wish and a selection that includes
    // the last entry. With 5 entries and entry 4 selected, 5 <= 5 holds; with entry 2 as the last
    // one selected, 5 <= 3 fails and the loop may stop early.
    const bool decodeToEnd = reader.decodeToEnd && count <= lastSelected + 1;

    uint32_t reported = 0;
    // The counter reported lives outside the lambda and only grows, so an entry is announced at
    // most once however often this is called. Sizes are shown in whole KiB, rounded down: 1535
    // bytes show as 1.
    auto reportCompleted = [&](uint32_t upTo) {
        if (options.verbosity == 0) return;
        for (; reported < upTo && reported < count; ++reported)
            if (reader.selected(reported))
                reporter.message(1, {reader.entryNames[reported], reader.entrySizes[reported] >> 10});
    };
    // Every return of the function from here on passes through this. The order matters:
    // deliver(nullptr, 0) first completes entries that need no more data, such as empty ones at
    // the end, and only then does abandon end what is still unfinished. The position and byte
    // count are copied to the reader after both.
    auto finish = [&](int result, bool reportAll) {
        if (reportAll) reportCompleted(count);
        writer.deliver(nullptr, 0);
        writer.abandon();
        if (properties.cipherId != 0) decoder.wipe();
        reader.currentEntry = writer.currentEntry();
        reader.bytesWritten = writer.bytesWritten();
        if (writer.filesFailed()) outcome.partlyFailed = true;
        if (result == extractWriteError) outcome.failedFile = writer.failedName();
        return result;
    };

    if (decoder.begin() != 0) return finish(extractNoMemory, false);

    uint32_t blockNumber = 0;
    uint64_t decoded = 0;
    for (;;) {
        // An entry is reported once the data have moved past the entry after it.
        reportCompleted(writer.currentEntry() > 0 ? writer.currentEntry() - 1 : 0);
        // A total of 0 is replaced by 1, which avoids dividing by zero and shows 0 percent while
        // nothing is decoded.
        double done = static_cast<double>(decoded) * 100.0 / static_cast<double>(reader.totalSize ? reader.totalSize : 1);
        reporter.message(25, {writer.currentName(), blockNumber, done});
        if (!reporter.progress(decoded, reader.totalSize)) return finish(extractStopped, false);

        // A positive result is the number of bytes in output(), 0 is the end of the stream, and
        // negative values are failures. The named codes must be tested before the general n < 0.
        int32_t n = decoder.decodeBlock();
        if (n == SolidDecoder::kHeaderBitsFailed) return finish(extractNoMemory, false);
        if (n == SolidDecoder::kUnsupported) return finish(extractUnsupported, false);
        if (n == SolidDecoder::kCorrupt || n == SolidDecoder::kDigestMismatch) return finish(extractDataError, false);
        if (n < 0) return finish(extractDecoderFailure, false);
        // Tested before n == 0, so that an end caused by a read error is not taken for the regular
        // end of the stream.
        if (decoder.inputError() != 0) return finish(extractDataError, false);
        if (n == 0) {
            // The stream has ended: whatever was selected, its end and the
            // total must match, or selected entries may be short.
            if (decoder.verifyEnd() != 0) return finish(extractDataError, true);
            if (decoded != reader.totalSize) return finish(extractSizeMismatch, true);
            return finish(extractOk, true);
        }
        const uint8_t* block = decoder.output();
        // The digest is compared before the block is delivered. With continueOnBlockError a
        // differing block is still written, but partlyFailed makes the whole run return -1.
        if (decoder.hasBlockCheck()) {
            if (decoder.blockDigestDiffers()) {
                reporter.message(38, {blockNumber});
                outcome.partlyFailed = true;
                if (!options.continueOnBlockError) return finish(extractDigestMismatch, false);
            }
        }
        if (writer.deliver(block, static_cast<size_t>(n)) == EntryOutput::kQuit) return finish(extractQuit, false);
        if (writer.writeFailed()) return finish(extractWriteError, false);
        decoded += static_cast<uint32_t>(n);
        ++blockNumber;
        // Once the writer has moved beyond the last selected entry the rest is not decoded, so
        // neither verifyEnd nor the comparison with totalSize takes place on this path.
        if (!decodeToEnd && writer.currentEntry() > lastSelected) return finish(extractOk, true);
    }
}

}  // namespace

int ArchiveReader::extract() { return runExtraction(nullptr); }

int ArchiveReader::extract(EntryOutput& output) { return runExtraction(&output); }

// Carries both forms of extract: a null output means files written by an OutputWriter, otherwise
// the caller's sink receives the data. Returns 0 only when everything selected was written and no
// block digest differed, else -1.
int ArchiveReader::runExtraction(EntryOutput* output) {
    TimedReporter& con = reporter();
    if (!archiveExists(options_)) {
        con.message(2, {options_.archiveName});
        return -1;
    }
    con.message(34, {options_.archiveName});
    if (openArchive() != 0) return -1;
    // A caller's sink needs no output paths, hence the flag. The results are told apart only to
    // choose the message.
    switch (readDirectory(output != nullptr ? noOutputPaths : 0)) {
        case 0: break;
        case -4: reportDirectoryError(); return -1;
        case -3: con.message(6); return -1;
        case -2: con.message(5); return -1;
        case -1: con.message(4); return -1;
        default: con.message(8); return -1;
    }
    con.message(3, {entryCount, totalSize});
    con.message(9, {modelLevelName(properties_.modelLevel), blockBytes() / 1048576.0, static_cast<double>(memoryNeeded()) / 1048576.0});
    // Reset just before the clock is read, so that waitedMs covers the same span as the elapsed
    // time it is subtracted from below.
    con.resetWaited();
    con.message(32);
    const uint64_t t0 = ticksMs();

    // Entries refused for their names fail the run as files that cannot be
    // created do; the others are extracted all the same.
    ExtractOutcome outcome;
    outcome.partlyFailed = refusedEntries != 0;
    int result;
    // Any exception, from building the writer as well as from decoding, ends as message 4.
    try {
        if (output != nullptr) {
            result = extractEntries(*this, *output, outcome);
        } else {
            const uint32_t count = entryCount;
            // The spans refer to the reader's own arrays, limited to their first entryCount
            // elements; nothing is copied here.
            OutputWriter files(EntryTable{std::span(entryNames.data(), count), std::span(entrySizes.data(), count),
                                          std::span(entryTimes.data(), count), std::span(entryAttributes.data(), count)},
                               options_, reporter_, outputStream(), outputFile());
            result = extractEntries(*this, files, outcome);
        }
    } catch (...) {
        result = extractNoMemory;
    }
    switch (result) {
        case extractOk: break;
        case extractNoMemory: con.message(4); return -1;
        case extractDataError: reportDataError(); return -1;
        case extractWriteError: con.message(11, {outcome.failedFile}); return -1;
        case extractQuit:
        case extractStopped: con.message(6); return -1;
        case extractSizeMismatch: con.message(29); con.message(8); return -1;
        // Message 38 with the block number has already been shown in the loop.
        case extractDigestMismatch: return -1;
        case extractUnsupported: con.notice(Notice::textTableMissing); con.message(8); return -1;
        default: con.message(8); return -1;
    }
    uint64_t elapsed = ticksMs() - t0;
    // Takes the waiting time out of the measurement: 5000 ms elapsed with 1200 ms waited leave
    // 3800. The comparison keeps the unsigned subtraction from wrapping round.
    elapsed = elapsed > con.waitedMs() ? elapsed - con.waitedMs() : 0;
    // At least one millisecond, since the speed is divided by this.
    if (elapsed == 0) elapsed = 1;
    double seconds = static_cast<double>(elapsed) / 1000.0;
    con.message(30, {seconds, static_cast<double>(bytesWritten) / seconds / 1024.0});
    con.message(31, {bytesWritten});
    // Blocks whose digest differed were written anyway and files that could
    // not be written were skipped, but the run failed.
    return outcome.partlyFailed ? -1 : 0;
}

// Returns 0 when no error was found. Otherwise: 1 memory or an exception, 2 a failed end check or
// input error, 3 no such archive, 4 damaged directory or block data, 5 other directory failures, 6
// wrong total, 7 not opened, 8 a block digest, 9 quick test impossible, 10 text table missing, 11
// stopped by the reporter.
int ArchiveReader::test(bool full) {
    const bool quick = !full;
    TimedReporter& con = reporter();
    if (!archiveExists(options_)) {
        con.message(2, {options_.archiveName});
        return 3;
    }
    con.message(34, {options_.archiveName});
    if (openArchive() != 0) return 7;
    switch (readDirectory(noOutputPaths | selectNothing | keepDecodeToEnd)) {
        case 0: break;
        case -3: return 5;
        case -4: reportDirectoryError(); return 4;
        case -1: con.message(4); return 1;
        default: con.message(8); return 5;
    }
    con.message(12, {checkMethodName(properties_.dataCheckMethod), checkMethodName(properties_.blockCheckMethod)});
    // A quick test has nothing to judge by without the data checksum and gives up. A full test
    // goes on, since decoding itself can still reveal damage.
    if (properties_.dataCheckMethod == 0) {
        con.message(13);
        if (quick) {
            con.message(40);
            return 9;
        }
        if (properties_.blockCheckMethod == 0) con.message(39);
    }

    try {
        std::unique_ptr<BlockSource> source = openBlockSource(inputStream(), blockSourceSetup(*this, quick));
        BlockSource& decoder = *source;
        if (properties_.cipherId != 0) decoder.keepSecret();
        con.message(14);
        if (decoder.begin() != 0) {
            con.message(4);
            return 1;
        }
        // Each return inside the loop calls this first, and both breaks lead to the call after the
        // loop.
        auto wipe = [&] {
            if (properties_.cipherId != 0) decoder.wipe();
        };
        uint32_t blockNumber = 0;
        uint64_t decoded = 0;
        // Stays 0 only if the stream ended and verifyEnd accepted it.
        int last = 0;
        for (;;) {
            con.message(15, {blockNumber});
            if (!con.progress(decoded, totalSize)) {
                wipe();
                con.message(6);
                return 11;
            }
            int32_t n = decoder.decodeBlock();
            if (n == SolidDecoder::kHeaderBitsFailed) {
                wipe();
                con.message(4);
                return 1;
            }
            if (n == SolidDecoder::kUnsupported) {
                wipe();
                con.notice(Notice::textTableMissing);
                con.message(8);
                return 10;
            }
            if (n < 0) {
                wipe();
                reportDataError();
                return 4;
            }
            if (n == 0) {
                last = decoder.verifyEnd();
                break;
            }
            if (decoder.hasBlockCheck()) {
                if (quick) {
                    decoder.skipBlockDigest();
                } else if (decoder.blockDigestDiffers()) {
                    wipe();
                    con.message(38, {blockNumber});
                    return 8;
                }
            }
            decoded += static_cast<uint32_t>(n);
            ++blockNumber;
            // n is positive here, so storing it in last is enough to make the test after the loop
            // report a data error.
            if (decoder.inputError() != 0) {
                last = n;
                break;
            }
        }
        wipe();
        if (last != 0) {
            reportDataError();
            return 2;
        }
        if (full && decoded != totalSize) {
            con.message(29);
            con.message(8);
            return 6;
        }
    } catch (...) {
        con.message(4);
        return 1;
    }
    con.message(16);
    return 0;
}

}  // namespace unqbz
