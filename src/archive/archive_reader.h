// The archive object: opening, directory, and the archive operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/decryption.h"
#include "archive/entry_output.h"
#include "archive/output.h"
#include "archive/reader_options.h"
#include "archive/reporter.h"
#include "codec/block_source.h"
#include "platform/secret_memory.h"
#include "stream/cipher_stream.h"
#include "stream/replay_stream.h"
#include "stream/stream.h"
#include "stream/volume_stream.h"

namespace unqbz {

class ArchiveReader {
public:
    // readDirectory flags.
    static constexpr uint32_t noOutputPaths = 1;   // no output prefix, no folders created
    static constexpr uint32_t selectNothing = 2;   // leave every entry unselected
    static constexpr uint32_t keepDecodeToEnd = 4; // do not shorten the run to the last selected entry
    // entryAttributes: bits 0-2 stored attributes, bit 7 the selection.
    static constexpr uint8_t attributeMask = 0x07;
    static constexpr uint8_t selectedBit = entrySelected;

    // Every operation reads the options as they are then and reports
    // through the reporter; both must outlive the reader. Each operation
    // opens the archive afresh, so one reader may run several in turn.
    ArchiveReader(const ReaderOptions& options, Reporter& reporter);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    int resetReader();

    // 0 success, -1 archive missing, -2 open failed, -3 out of memory,
    // -4 corrupt, -5 other, -6 refused.
    int list();
    // x: 0, or -1 after the message that says why (for a run that went on
    // past a failure, after the last block). Into files under the output
    // folder, or, with an output, the selected entries handed to it (no
    // output folder, no folders made, no names refused).
    int extract();
    int extract(EntryOutput& output);
    // t (quick) and v (full): 0 success, 1 out of memory, 2 data error, 3
    // archive missing, 4 data error (decoder or volume), 5 directory refused
    // or failed, 6 size mismatch, 7 archive failed to open, 8 block digest
    // mismatch, 9 no checksum to test with, 10 unsupported data, 11 stopped
    // by the reporter.
    int test(bool full);

    // 0, or -7 missing / cannot open, -1 not an archive, -2 other version,
    // -3 no password, -4 wrong password, -5 unreadable encryption header,
    // -6 out of memory, -8 key set-up failed, -9 other failure. Builds the
    // input stack: the archive file, the volume layer of a split archive,
    // the decrypting layer of an encrypted one, then the buffer.
    int openArchive();
    // 0, -1 out of memory, -2 folder not created, -3 declined, -4 corrupt,
    // -6 bad name case. Needs an open archive. For an archive that hides its
    // cipher, a directory that does not decode is read again under each
    // further cipher that passes the password check, and -4 comes only when
    // none is left.
    int readDirectory(uint32_t flags);
    // Message 7, or for a split archive message 37 with the volume being read
    // followed by 10 (volume missing or refused) or 7.
    void reportDataError();
    // For a directory that failed to decode: reportDataError when a volume
    // problem cut it short, message 7 otherwise.
    void reportDirectoryError();
    void clearDirectory();

    // Figures derived from the directory's block size code and model level.
    uint32_t blockBytes() const;
    uint64_t memoryNeeded() const;
    // The threads the run decodes with (-j, or the default for the machine),
    // and the memory needed with them.
    DecodingPlan decodingPlan() const;
    uint64_t memoryNeeded(const DecodingPlan& plan) const;
    static uint32_t blockBytesFor(uint32_t blockSizeCode);
    static uint64_t memoryNeededFor(uint32_t modelLevel, uint32_t blockSizeCode, uint32_t bufferSize);

    // The stream stacks. inputStream() is the top of the input stack (all
    // archive data after the signature are read through it); outputFile() is
    // reopened for every extracted file and written through outputStream().
    Stream& inputStream() { return *input_; }
    Stream& outputStream() { return *output_; }
    FileStream& archiveFile() { return *archiveFile_; }
    FileStream& outputFile() { return *outputFile_; }
    // The volume layer of an open split archive, else null.
    VolumeStream* volumes() { return volumes_; }

    // The reporter given, timed: it adds up how long its questions waited.
    TimedReporter& reporter() { return reporter_; }
    const ReaderOptions& options() const { return options_; }
    // The signature's and the directory's fields, as the last opening found them.
    const ArchiveProperties& properties() const { return properties_; }

    bool selected(uint32_t entry) const { return (entryAttributes[entry] & selectedBit) != 0; }
    // The entry's name after the output prefix: its stored path (or base name
    // without keepPaths) as mapped for output. Names are kept as stored, so
    // one may start with '/' or hold a ".." component (isUnsafeEntryName);
    // with output paths wanted, readDirectory refuses (deselects and reports)
    // every such entry, and the others createDirectories refuses.
    std::string_view relativeName(uint32_t entry) const {
        return std::string_view(entryNames[entry]).substr(outputPrefix.size());
    }

    // The directory. entrySizes has entryCount + 1 elements, the last 0.
    std::vector<std::string> entryNames;  // output prefix + mapped name
    std::vector<uint64_t> entrySizes;
    std::vector<uint32_t> entryTimes;     // MS-DOS date and time, local
    std::vector<uint8_t> entryAttributes;
    uint32_t entryCount = 0;
    uint64_t totalSize = 0;
    uint32_t refusedEntries = 0;          // selected, but refused by createDirectories
    std::string outputPrefix;             // empty, or ends with '/'

    // Extraction state.
    bool decodeToEnd = true;  // false: the run may stop after the last selected entry
    uint32_t currentEntry = 0;
    uint64_t bytesWritten = 0;
    uint64_t archiveSize = 0;

private:
    // Fresh stacks: the archive file alone, the output file alone.
    void resetStreams();
    int readSignature(uint32_t& cipherNumber);
    void addBuffers(bool wipe);
    void addInputBuffer(bool wipe);
    void addVolumes();
    // The encryption header, the password and the first cipher that passes;
    // messages as openArchive says.
    int addDecryption(uint32_t& cipherNumber);
    // The password for the cipher trial: the options', one entered before,
    // or the reporter's now.
    DecryptionResult obtainPassword(std::string_view& password);
    // After a directory that did not decode under the cipher found: the next
    // cipher of the trial that passes, over the same bytes again. False when
    // none is left (or none may be tried).
    bool tryNextCipher();
    int decodeDirectory(uint32_t flags);
    int runExtraction(EntryOutput* output);

    const ReaderOptions& options_;
    TimedReporter reporter_;
    ArchiveProperties properties_;
    FileStream* archiveFile_ = nullptr;  // bottom of input_, owned through it
    FileStream* outputFile_ = nullptr;   // bottom of output_, owned through it
    VolumeStream* volumes_ = nullptr;    // inside input_, owned through it
    // While the directory of an archive that hides its cipher is read: the
    // trial that may go on, and the layers of input_ it rebuilds.
    std::optional<CipherTrial> trial_;
    ReplayStream* replay_ = nullptr;
    CipherStream* cipherLayer_ = nullptr;
    BufferedStream* inputBuffer_ = nullptr;
    std::unique_ptr<Stream> input_;
    std::unique_ptr<Stream> output_;
    // A password the reporter gave, for later openings.
    platform::SecretString entered_{kPasswordCapacity + 1};
    bool hasEntered_ = false;
};

}  // namespace unqbz
