// libqbz's C++ interface: open a QBZ archive (split or encrypted ones too),
// read its properties and directory, extract entries to files, memory or a
// callback, and test it.
//
//   qbz::Options options;
//   options.password = "secret";                 // or options.askPassword
//   qbz::Archive archive("backup.qbz", options);
//   if (qbz::Result r = archive.open(); !r) { std::cerr << r.text << '\n'; return 1; }
//   for (std::size_t i = 0; i < archive.entryCount(); ++i)
//       std::cout << archive.entry(i).name << ' ' << archive.entry(i).size << '\n';
//   qbz::MemorySink memory;
//   archive.extract(0, memory);                  // the first entry, into memory
//   archive.extractTo("restored");               // everything, as unqbz x does
//
// No call lets an exception out: failures come back as a Result. An Archive
// is used by one thread at a time; several archives may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qbz/reporter.h"

namespace qbz {

// The library's version, such as "0.970".
QBZ_API const char* version() noexcept;

// What an operation came to. The C interface's statuses are these, negated.
enum class Status : int {
    ok = 0,
    notFound = 1,       // the archive (or a volume of it) does not exist or cannot be read
    notArchive = 2,     // not a QBZ archive
    otherVersion = 3,   // a QBZ archive of another format version
    damaged = 4,        // the archive's data are damaged or end early
    password = 5,       // the password is wrong or missing
    writeFailed = 6,    // an output file could not be written, created or replaced
    outOfMemory = 7,
    stopped = 8,        // a callback or the reporter stopped the operation
    refused = 9,        // entries were not extracted for their names (extractTo)
    unsupported = 10,   // data this library cannot decode, or nothing to test with
    invalid = 11,       // a call with impossible arguments (an index beyond the entries)
    failed = 12,        // any other failure
};

// A short text for a status (the C interface's qbz_strerror).
QBZ_API std::string_view statusText(Status status) noexcept;

// ok, or the status with the message that explains it: its number (see
// messageText; 0 when there is none) and the texts of the messages the
// operation gave for its failure, filled in, one after another.
struct Result {
    Status status = Status::ok;
    MessageId message = 0;
    std::string text;
    explicit operator bool() const noexcept { return status == Status::ok; }
};

enum class NameCase { asStored, lower, upper };

// How an archive is read. The defaults read every entry under its stored
// name (8-bit characters from Windows-1252 as UTF-8), ask nothing and stop
// at the first damaged block.
struct Options {
    // The password of an encrypted archive (copied when the Archive is made,
    // overwritten when it goes). Nothing: askPassword, else the reporter.
    std::optional<std::string_view> password;
    // Asked once when the archive is encrypted and no password is given:
    // writes the password into the buffer (at most kPasswordCapacity bytes
    // are used); false when there is none.
    std::function<bool(std::string& password)> askPassword;
    // Asked before each further volume of a split archive (arc.qbz, then
    // arc.000, arc.001, ... beside it) is opened: false stops the operation.
    // Nothing: the reporter decides (by default every volume is read).
    std::function<bool(std::string_view volumeName)> nextVolume;
    // Before each block of an extraction or test: false stops it.
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
    // The code page of the names' 8-bit characters, which are given as
    // UTF-8 (any name iconv knows); nothing keeps the stored bytes.
    std::optional<std::string> codePage = std::string("WINDOWS-1252");

    // For front ends: what unqbz's command line chooses.
    // Selection for open (the selected flag), extract(sink) and extractTo:
    // an entry is selected when one of include matches its name ('?' one
    // character, '*' any run, '/' included; A-Z without case), or when
    // include is empty, and none of exclude does.
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    bool keepPaths = true;                    // false: names lose their folders
    NameCase nameCase = NameCase::asStored;   // A-Z folded
    bool portableNames = false;               // other characters of names become '_'
    bool assumeYes = false;                   // questions 24 and 26 are not asked: yes
    bool continueOnBlockError = false;        // a damaged block is still written, the run fails at its end
    unsigned verbosity = 0;                   // 1: message 1 per file extracted; 2: also message 35
    std::uint32_t bufferSize = 1u << 20;      // the input and output buffers (at least 4 KiB are used)
    unsigned threads = 0;                     // decoding threads, 1 to 256 (0: as many as the machine has processors)
    // Every message and question (not owned; it must outlive the archive's
    // operations). Nothing: the defaults of Reporter.
    Reporter* reporter = nullptr;
};

// What the archive's signature and directory say (after open()).
struct Properties {
    std::uint32_t formatVersion = 0;  // 969
    bool split = false;               // continued in volume files
    unsigned cipher = 0;              // 0 none, 1..6 (for one that hides it: the cipher that opened it)
    unsigned dataCheck = 0;           // check methods 0 (none) .. 7
    unsigned blockCheck = 0;
    unsigned modelLevel = 0;          // 0..2
    std::uint32_t blockBytes = 0;     // the largest block
    std::uint64_t memoryNeeded = 0;   // about what decoding takes on one thread
    unsigned threads = 0;             // the decoding threads options.threads gives for this archive
    std::uint64_t memoryWithThreads = 0;  // at most what decoding takes on them
    std::uint64_t totalSize = 0;      // of all entries
};

// "AES/Rijndael", "CRC32", "improved" and so on; empty for other numbers.
QBZ_API std::string_view cipherName(unsigned cipher) noexcept;
QBZ_API std::string_view checkName(unsigned method) noexcept;
QBZ_API std::string_view modelLevelName(unsigned level) noexcept;

// A time the archive does not hold as a valid date.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// One entry of the directory.
struct Entry {
    std::string_view name;       // UTF-8, '/' between folders; valid until the next open() or close()
    std::uint64_t size = 0;
    std::int64_t mtime = kNoTime;  // seconds since 1970 (UTC): the stored local time, as unqbz sets it
    std::uint32_t dosTime = 0;   // as stored: an MS-DOS date and time, local
    unsigned attributes = 0;     // 1 read-only, 2 hidden, 4 system
    bool selected = false;       // chosen by the options' include and exclude patterns
};

// Receives extracted entries, in directory order. For each entry: begin,
// its bytes in one or more writes (none for an empty entry), end. Returning
// false from any of them stops the operation (Status::stopped, or
// Status::writeFailed when failed() says so then).
class QBZ_API Sink {
public:
    virtual ~Sink();
    virtual bool begin(std::size_t index, const Entry& entry);
    virtual bool write(std::size_t index, std::span<const std::byte> data) = 0;
    virtual bool end(std::size_t index);
    // True when the sink stopped because it could not store the data.
    virtual bool failed() const;
};

// Keeps each extracted entry in memory.
class QBZ_API MemorySink final : public Sink {
public:
    bool begin(std::size_t index, const Entry& entry) override;
    bool write(std::size_t index, std::span<const std::byte> data) override;
    // The bytes of an entry received (empty when it was not).
    const std::vector<std::byte>& contents(std::size_t index) const;

private:
    std::map<std::size_t, std::vector<std::byte>> contents_;
};

// Writes the bytes it receives into one file (created or truncated by the
// first begin), such as one entry extracted under a name of the caller's.
class QBZ_API FileSink final : public Sink {
public:
    explicit FileSink(std::string path);
    ~FileSink() override;
    bool begin(std::size_t index, const Entry& entry) override;
    bool write(std::size_t index, std::span<const std::byte> data) override;
    bool end(std::size_t index) override;
    bool failed() const override { return failed_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Hands each piece to a function.
class QBZ_API CallbackSink final : public Sink {
public:
    using Write = std::function<bool(std::size_t index, std::span<const std::byte> data)>;
    explicit CallbackSink(Write write) : write_(std::move(write)) {}
    bool write(std::size_t index, std::span<const std::byte> data) override;

private:
    Write write_;
};

enum class TestDepth {
    quick,  // check each block's stored digest of its coded data (unqbz t)
    full,   // decode everything and check both digests (unqbz v)
};

// One archive file. Every operation reads the archive from its start, so
// they may come in any order and any number of times.
class QBZ_API Archive {
public:
    Archive() noexcept;  // no archive: every operation fails with Status::invalid
    // Names the archive and how to read it; nothing is read yet. A split
    // archive is named by its first file. (Should memory run out here, every
    // operation fails with Status::outOfMemory.)
    explicit Archive(std::string_view path, const Options& options = {}) noexcept;
    ~Archive();
    Archive(Archive&& other) noexcept;
    Archive& operator=(Archive&& other) noexcept;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Reads the signature, the volumes' start, the encryption header and the
    // directory: afterwards properties() and the entries are known.
    Result open();
    // Every selected entry (every entry by default), to the sink.
    Result extract(Sink& sink);
    // One entry.
    Result extract(std::size_t index, Sink& sink);
    // The selected entries as files below directory (empty: the current
    // folder; a missing one is made), with their stored times and read-only
    // bit, as unqbz x writes them: names that would leave the folder, go
    // through a linked folder, are too long or clash are refused
    // (Status::refused once the others are written), and an existing file is
    // replaced only once its new contents are complete.
    Result extractTo(std::string_view directory);
    Result test(TestDepth depth = TestDepth::full);
    // Forgets the directory and overwrites the password.
    void close() noexcept;

    // The directory, as open() (or, before it, the first operation) read it.
    const Properties& properties() const noexcept;
    std::size_t entryCount() const noexcept;
    Entry entry(std::size_t index) const noexcept;  // an empty entry beyond the last

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    bool outOfMemory_ = false;  // the archive could not be made: every operation says so
};

}  // namespace qbz
