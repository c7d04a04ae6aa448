/*
 * Opens an archive, decodes its directory and lists the result. Opening stacks streams on each
 * other: the archive file, then where needed a volume layer and a decrypting layer, then a buffer.
 * input_ owns the whole stack, and raw pointers reach the inner layers. The directory is decoded
 * from the top of that stack into parallel arrays, one element per entry, and compared with a
 * stored digest. If the cipher was found by trial and the directory does not decode, the next
 * cipher is tried over the same bytes. openArchive must succeed before readDirectory is called.
 */
#include "archive/archive_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "archive/decryption.h"
#include "archive/name_map.h"
#include "archive/output.h"
#include "archive/versions.h"
#include "crypto/checksum.h"
#include "entropy/frequency_model.h"
#include "entropy/integer_codes.h"
#include "entropy/range_decoder.h"
#include "entropy/value_model.h"
#include "platform/filesystem.h"
#include "platform/machine.h"
#include "stream/cipher_stream.h"
#include "stream/volume_stream.h"

namespace unqbz {

namespace {

// The digest is taken over numbers as four bytes, low byte first, whatever the machine's own
// order: 0x01020304 is appended as 04 03 02 01.
void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The views point to static text and stay valid. A level above 2 has no name and gives an empty
// view.
std::string_view modelLevelName(uint32_t level) {
    static constexpr std::array<std::string_view, 3> names = {"basic", "improved", "advanced"};
    return level < names.size() ? names[level] : std::string_view();
}

ArchiveReader::ArchiveReader(const ReaderOptions& options, Reporter& reporter) : options_(options), reporter_(reporter) {
    resetStreams();
}

ArchiveReader::~ArchiveReader() = default;

// The raw pointers into the old stack are cleared before the stack is replaced, so none is left
// pointing at a destroyed layer. A password entered earlier is kept in entered_ and survives this.
void ArchiveReader::resetStreams() {
    trial_.reset();
    replay_ = nullptr;
    cipherLayer_ = nullptr;
    inputBuffer_ = nullptr;
    volumes_ = nullptr;
    auto archive = std::make_unique<FileStream>(StreamMode::read);
    auto output = std::make_unique<FileStream>(StreamMode::write);
    archiveFile_ = archive.get();
    outputFile_ = output.get();
    input_ = std::move(archive);
    output_ = std::move(output);
}

// Resets the run's counters and the directory, but leaves the streams and properties_ as the last
// opening set them.
int ArchiveReader::resetReader() {
    bytesWritten = archiveSize = 0;
    currentEntry = 0;
    decodeToEnd = true;
    clearDirectory();
    return 0;
}

// The output prefix is not cleared here; readDirectory does that itself next to each call that
// precedes decoding.
void ArchiveReader::clearDirectory() {
    entryNames.clear();
    entrySizes.clear();
    entryTimes.clear();
    entryAttributes.clear();
    entryCount = 0;
    totalSize = 0;
    refusedEntries = 0;
}

// Steps of 512 KiB on top of 1 MiB less one byte: code 0 gives 1048575 bytes, code 2 gives
// 2097151.
uint32_t ArchiveReader::blockBytesFor(uint32_t blockSizeCode) { return blockSizeCode * 0x80000u + 0xFFFFFu; }

// Adds the model's memory, twice the sum of three blocks and one stream buffer, and a fixed 64
// KiB. Level 1, code 0 and a 65536-byte buffer give 2097152 + 2 * (3145725 + 65536) + 65536 =
// 8585210. The sum is made in 64 bits so that a large buffer size cannot wrap it. The model's
// share does not rise steadily: levels above 2 count 8 MiB, level 2 counts 32 MiB.
uint64_t ArchiveReader::memoryNeededFor(uint32_t modelLevel, uint32_t blockSizeCode, uint32_t bufferSize) {
    uint64_t model = modelLevel == 0 ? 0 : modelLevel == 1 ? 0x200000 : modelLevel == 2 ? 0x2000000 : 0x800000;
    return model + 2 * (3 * uint64_t{blockBytesFor(blockSizeCode)} + bufferSize) + 0x10000;
}

uint32_t ArchiveReader::blockBytes() const { return blockBytesFor(properties_.blockSizeCode); }

// Meaningful once decodeDirectory has read the block size code and the model level, which are the
// last fields of the directory.
uint64_t ArchiveReader::memoryNeeded() const {
    return memoryNeededFor(properties_.modelLevel, properties_.blockSizeCode, options_.bufferSize);
}

DecodingPlan ArchiveReader::decodingPlan() const {
    return planDecoding(blockBytes(), properties_.modelLevel, options_.threads);
}

// The single-threaded decoder's buffers, counted in memoryNeeded, replaced by the plan's.
uint64_t ArchiveReader::memoryNeeded(const DecodingPlan& plan) const {
    return memoryNeeded() - decodingBufferBytes(blockBytes(), 1, 1, 1) + plan.bufferBytes;
}

// Reads the five bytes straight from the file, before any layer is added, because they tell which
// layers are needed. A file shorter than that counts as no archive.
int ArchiveReader::readSignature(uint32_t& cipherNumber) {
    std::array<uint8_t, 5> signature{};
    uint32_t got = input_->read(signature.data(), static_cast<uint32_t>(signature.size()));
    if (got != signature.size() || signature[0] != 'Q' || signature[1] != 'B' || signature[2] != 'Z') {
        reporter_.message(17);
        return -1;
    }
    // Bit 15 marks a split archive, bits 3 to 14 hold the version and bits 0 to 2 the cipher
    // number. The bytes 9E 4A make 0x9E4A: split, version 0x3C9 = 969, cipher number 2.
    uint32_t word = (uint32_t{signature[3]} << 8) | signature[4];
    uint32_t version = (word >> 3) & 0xFFF;
    if (version == 0) {
        reporter_.message(18);
        return -2;
    }
    if (version != ownFormatVersion) {
        reporter_.message(19, {versionText(version)});
        return -2;
    }
    properties_.formatVersion = version;
    properties_.multiVolume = (word >> 15) != 0;
    cipherNumber = word & 7;
    return 0;
}

void ArchiveReader::addInputBuffer(bool wipe) {
    auto input = std::make_unique<BufferedStream>(options_.bufferSize, std::move(input_), StreamMode::read);
    input->setWipeOnClose(wipe);
    // Kept because tryNextCipher has to open the stack from this layer downwards.
    inputBuffer_ = input.get();
    input_ = std::move(input);
}

void ArchiveReader::addBuffers(bool wipe) {
    // For an encrypted archive both buffers hold plaintext: the input buffer
    // the decrypted stream, the output buffer the files.
    addInputBuffer(wipe);
    auto output = std::make_unique<BufferedStream>(options_.bufferSize, std::move(output_), StreamMode::write);
    output->setWipeOnClose(wipe);
    output_ = std::move(output);
}

void ArchiveReader::addVolumes() {
    static constexpr uint8_t volumeHeader[5] = {'Q', 'B', 'Z', 0, 0};
    // The volume layer sits right on the archive file, which input_ still is.
    std::unique_ptr<FileStream> file(archiveFile_);
    // The file moves to a pointer of its real type, since input_ knows it only as a Stream.
    // Nothing can throw between taking it and this release, so it never ends up deleted twice.
    // archiveFile_ stays valid, as the object itself does not move.
    input_.release();
    auto volumes = std::make_unique<VolumeStream>(std::move(file), static_cast<uint32_t>(archiveSize),
                                                  options_.archiveName, volumeHeader);
    Reporter* reporter = &reporter_;
    // Questions about volumes go through the timed reporter. It is declared before input_ and so
    // is destroyed after the layer that calls it.
    volumes->setConfirm([reporter](const std::string& name) { return reporter->openVolume(name); });
    volumes_ = volumes.get();
    input_ = std::move(volumes);
}

// Here the result "installed" means only that a password is at hand; no cipher is set up yet. One
// given in the options is taken even when empty, while an empty entry at the prompt counts as no
// password.
DecryptionResult ArchiveReader::obtainPassword(std::string_view& password) {
    if (options_.password) {
        password = options_.password->substr(0, kPasswordCapacity);
        return DecryptionResult::installed;
    }
    if (!hasEntered_) {
        switch (reporter_.enterPassword(entered_.text)) {
            case PasswordAnswer::entered: break;
            case PasswordAnswer::rejected:
            case PasswordAnswer::empty: return DecryptionResult::noPassword;
            case PasswordAnswer::failed: return DecryptionResult::noMemory;
        }
        if (entered_.text.empty()) return DecryptionResult::noPassword;
        // Cut to the same length as a password from the options, so that both ways of giving it
        // lead to the same key.
        if (entered_.text.size() > kPasswordCapacity) entered_.text.resize(kPasswordCapacity);
        // Later openings by this reader need not ask again.
        hasEntered_ = true;
    }
    password = entered_.text;
    return DecryptionResult::installed;
}

int ArchiveReader::addDecryption(uint32_t& cipherNumber) {
    // The header is read before the password is asked for, so nobody types one for an archive
    // whose encryption header cannot be read.
    trial_.emplace(static_cast<CipherId>(cipherNumber), options_.cipherTrialOrder);
    if (!trial_->readHeader(*input_, reporter_)) {
        trial_.reset();
        reportDataError();
        return -5;
    }
    std::string_view password;
    DecryptionSetup setup;
    setup.result = obtainPassword(password);
    if (setup.result == DecryptionResult::installed) {
        // A cipher found by trial may be the wrong one (a wrong key passes
        // the check byte once in 256 times): the directory is then read
        // again, so its bytes are kept.
        if (trial_->hidden()) {
            // Placed after readHeader, so the layer sees nothing but the encrypted bytes that
            // another cipher would have to read again.
            auto replay = std::make_unique<ReplayStream>(std::move(input_));
            replay_ = replay.get();
            input_ = std::move(replay);
        }
        setup = trial_->next(password, reporter_);
    }
    switch (setup.result) {
        case DecryptionResult::installed: break;
        case DecryptionResult::wrongPassword: reporter_.message(23); return -4;
        case DecryptionResult::noPassword: reporter_.message(6); return -3;
        case DecryptionResult::keyFailed: reporter_.message(22); return -8;
        case DecryptionResult::noMemory: reporter_.message(4); return -6;
        default: reporter_.message(8); return -9;
    }
    // A cipher named by the archive leaves nothing further to try. A trial over hidden ciphers
    // stays alive for tryNextCipher until readDirectory ends it.
    if (!trial_->hidden()) trial_.reset();
    // Replaces the number from the signature with the cipher that passed, which openArchive then
    // stores in properties_.
    cipherNumber = static_cast<uint32_t>(setup.cipherId);
    auto cipher = std::make_unique<CipherStream>(std::move(setup.cipher), std::move(input_));
    cipherLayer_ = cipher.get();
    input_ = std::move(cipher);
    return 0;
}

bool ArchiveReader::tryNextCipher() {
    // A volume that is missing, refused or wrong is no matter of the cipher.
    if (!trial_ || replay_ == nullptr || cipherLayer_ == nullptr || inputBuffer_ == nullptr) return false;
    if (volumes_ != nullptr && (volumes_->ownFlags() & (volumeMissing | volumeRefused | volumeHeaderMismatch)) != 0)
        return false;
    std::string_view password;
    if (obtainPassword(password) != DecryptionResult::installed) return false;
    // The next cipher is set up before the stack is touched, so when none is left the present
    // stack remains whole.
    DecryptionSetup setup = trial_->next(password, reporter_);
    if (setup.result != DecryptionResult::installed) return false;
    try {
        // Take the stack apart down to the kept bytes and build it again on them.
        std::unique_ptr<Stream> cipherLayer = inputBuffer_->takeInner();
        // takeInner has already moved the cipher layer out, so this destroys the buffer alone.
        // cipherLayer_ is still valid for the next step, because the local pointer owns its layer
        // until it is reset.
        input_.reset();
        inputBuffer_ = nullptr;
        std::unique_ptr<Stream> replay = cipherLayer_->takeInner();
        cipherLayer.reset();
        cipherLayer_ = nullptr;
        // replay_ points at the layer the local pointer now holds. It has to be back at its first
        // byte before the new cipher layer reads from it.
        replay_->rewind();
        auto cipher = std::make_unique<CipherStream>(std::move(setup.cipher), std::move(replay));
        cipherLayer_ = cipher.get();
        input_ = std::move(cipher);
        addInputBuffer(true);
    } catch (...) {
        // Out of memory: the directory's failure stands, and nothing is read any more.
        resetStreams();
        return false;
    }
    properties_.cipherId = static_cast<uint32_t>(setup.cipherId);
    return true;
}

// Starts from fresh streams each time, so a reader can open again after a success or a failure. A
// missing file or a folder returns -7 without a message; list looks for the file and reports it
// before calling.
int ArchiveReader::openArchive() {
    resetStreams();
    properties_ = ArchiveProperties{};
    const std::string& name = options_.archiveName;
    auto info = platform::lookUp(name);
    if (!info || info->directory) return -7;
    archiveSize = info->size;

    if (archiveFile_->open(name) != 0) {
        reporter_.message(33, {name});
        return -7;
    }
    uint32_t cipherNumber = 0;
    if (int r = readSignature(cipherNumber); r != 0) return r;
    if (options_.verbosity > 1) reporter_.message(35, {versionText(properties_.formatVersion)});

    try {
        // The volume layer goes below the decrypting one, so that decryption sees one continuous
        // stream across volume boundaries.
        if (properties_.multiVolume) addVolumes();
        if (cipherNumber != 0)
            if (int r = addDecryption(cipherNumber); r != 0) return r;
        properties_.cipherId = cipherNumber;
        addBuffers(cipherNumber != 0);
    } catch (...) {
        reporter_.message(4);
        return -6;
    }
    return 0;
}

// Decodes the directory, settles the cipher, makes the folders and then decides how far a run must
// decode.
int ArchiveReader::readDirectory(uint32_t flags) {
    clearDirectory();
    outputPrefix.clear();
    if ((flags & keepDecodeToEnd) == 0) decodeToEnd = true;
    auto decode = [&] {
        try {
            return decodeDirectory(flags);
        } catch (const std::bad_alloc&) {
            return -1;  // names or arrays that do not fit in memory
        }
    };
    int result = decode();
    // Only -4 can mean a wrong key; a refusal or lack of memory ends the loop at once. Each turn
    // uses up a cipher of the trial, so the loop is finite. Names and prefix from the failed
    // attempt must go before the next one fills them again.
    while (result == -4 && tryNextCipher()) {
        clearDirectory();
        outputPrefix.clear();
        result = decode();
    }
    // The cipher is settled: the kept bytes and the trial go.
    trial_.reset();
    if (replay_ != nullptr) replay_->stopRecording();
    if (result != 0) {
        clearDirectory();
        return result;
    }
    // Entries that cannot be written safely are refused here, before any
    // folder is made for them.
    if ((flags & noOutputPaths) == 0) {
        const FolderResult folders = createDirectories(entryNames, entryAttributes, outputPrefix.size(), reporter_);
        refusedEntries = folders.refused;
        if (folders.failed) return -2;
    }
    // Comes after createDirectories because that may deselect entries. With five entries and index
    // 2 the last selected, 5 > 3 and decoding may stop early; with index 4 it is 5 > 5 and runs to
    // the end. With nothing selected, last stays 0.
    if ((flags & keepDecodeToEnd) == 0) {
        uint32_t last = 0;
        for (uint32_t i = entryCount; i-- > 0;)
            if (selected(i)) {
                last = i;
                break;
            }
        if (entryCount > uint64_t{last} + 1) decodeToEnd = false;
    }
    return 0;
}

// Fields must be decoded in exactly the order they were coded: all models share one coder, and
// each decoded value moves its state, so a skipped or swapped field garbles everything after it.
int ArchiveReader::decodeDirectory(uint32_t flags) {
    Stream& in = *input_;
    RangeDecoder coder;
    FrequencyModel nameModel(&coder);
    FrequencyModel attributeModel(&coder);
    ValueModel timeModel(0, &coder);
    ValueModel sizeModel(1, &coder);
    coder.startDecoding(in);
    auto failed = [&] { return coder.error() || in.error() != 0; };

    properties_.dataCheckMethod = static_cast<uint8_t>(decodeUniform(coder, 8));
    properties_.blockCheckMethod = static_cast<uint8_t>(decodeUniform(coder, 8));
    if (properties_.dataCheckMethod == 0) {
        if (reporter_.ask(41, {}, "yn") == 'n') return -3;
    }

    const uint32_t alphabet = decodeFlag(coder);
    const bool restrict = options_.portableNames && alphabet == extendedAlphabet;
    properties_.nameAlphabet = static_cast<uint8_t>(alphabet);
    CharacterMap map = buildCharacterMap(alphabet);
    if (restrict) restrictToPortable(map);
    NameConverter converter =
        alphabet == extendedAlphabet ? NameConverter::forCodePage(options_.nameCodePage) : NameConverter();

    // The models adapt as they decode, so their sizes and starting settings must match those used
    // for writing the archive.
    nameModel.configure(1, 16384, 16384);
    if (nameModel.resize(alphabet == extendedAlphabet ? extendedSymbolCount : portableSymbolCount) != 0) return -1;
    attributeModel.configure(1, 512, 1024);
    if (attributeModel.resize(8) != 0) return -1;
    attributeModel.raiseFrequency(0, 32);
    if (timeModel.status() != 0 || sizeModel.status() != 0) return -1;

    std::unique_ptr<Checksum> digest = createChecksum(properties_.dataCheckMethod);
    if (properties_.dataCheckMethod != 0 && !digest) return -1;
    if (digest) digest->reset();
    std::vector<uint8_t> fed;  // bytes for the digest, fed per entry
    // The buffer is emptied even without a digest, or it would keep growing with the directory.
    auto feed = [&] {
        if (digest && !fed.empty()) digest->update(fed.data(), fed.size());
        fed.clear();
    };

    // Case is changed in the map, not in the decoded symbols, so this option has no effect on the
    // digest.
    if (options_.nameCase == 1)
        lowerCaseMap(map);
    else if (options_.nameCase == 2)
        upperCaseMap(map);
    else if (options_.nameCase != 0)
        return -6;

    // Checked here so that a broken start of the directory ends before preparePrefix does any
    // work.
    if (failed()) return -4;
    if ((flags & noOutputPaths) == 0) {
        if (int r = preparePrefix(options_, reporter_, outputPrefix); r != 0) return r;
    }

    // The count is stored less one, so a decoded 0 means one entry and an empty directory cannot
    // occur.
    const uint64_t count = uint64_t{decodeBoundedValue(coder, 0xFFFF0000u)} + 1;
    if (failed()) return -4;
    // Every entry codes its time and size with at least one flat binary
    // decision each, so a directory of B bytes holds at most 4 B entries.
    const uint64_t holdable = 4 * archiveSize + 4;
    if (count > std::numeric_limits<uint32_t>::max() || count > holdable) return -4;
    appendLittleEndian(fed, static_cast<uint32_t>(count));
    feed();

    // At most 65536 entries are reserved ahead; beyond that the arrays grow only as entries really
    // decode, so a false count costs little.
    const size_t reserve = static_cast<size_t>(std::min<uint64_t>(count, 1u << 16));
    entryNames.reserve(reserve);
    entryTimes.reserve(reserve);
    entryAttributes.reserve(reserve);
    entrySizes.reserve(reserve + 1);

    // A few bytes of directory can code an entry whose name takes well over a
    // kilobyte, so the memory the entries take is counted as they come.
    const uint64_t budget = options_.directoryMemory != 0 ? options_.directoryMemory : platform::memoryBudget();
    uint64_t used = 0;
    constexpr uint64_t kEntryBytes = sizeof(std::string) + sizeof(uint64_t) + sizeof(uint32_t) + sizeof(uint8_t);

    std::string symbols;
    symbols.reserve(maxNameSymbols);
    for (uint64_t i = 0; i < count; ++i) {
        symbols.clear();
        // Symbol 0 ends a name, but a name of full length has no end symbol. The length must
        // therefore be tested before decoding, or the next field would be consumed.
        while (symbols.size() < maxNameSymbols) {
            uint32_t s = nameModel.decodeSymbol();
            if (s == 0) break;
            symbols.push_back(static_cast<char>(s));
        }
        if (failed()) return -4;
        fed.assign(symbols.begin(), symbols.end());

        std::string mapped = symbols;
        mapSymbols(map, mapped);
        mapped = converter.convert(mapped);
        std::string_view subject = options_.keepPaths ? std::string_view(mapped) : baseName(mapped);

        uint8_t attributes = static_cast<uint8_t>(attributeModel.decodeSymbol() & attributeMask);
        fed.push_back(attributes);
        if ((flags & selectNothing) == 0) {
            bool take;
            // A single wanted entry overrides the patterns. Otherwise no include pattern means
            // everything, and an entry that matches both an include and an exclude pattern is left
            // out. Patterns see the mapped name, without its folders unless keepPaths is set.
            if (options_.onlyEntry) {
                take = i == *options_.onlyEntry;
            } else {
                take = options_.includePatterns.empty();
                for (size_t k = options_.includePatterns.size(); !take && k-- > 0;)
                    take = matchPattern(subject, options_.includePatterns[k]);
                for (size_t k = options_.excludePatterns.size(); take && k-- > 0;)
                    take = !matchPattern(subject, options_.excludePatterns[k]);
            }
            if (take) attributes |= selectedBit;
        }

        const uint32_t time = static_cast<uint32_t>(timeModel.decodeValue());
        const uint64_t size = sizeModel.decodeValue();
        // No stream holds more than 2^64 - 1 bytes; a wrapped total could
        // make a short stream pass the final size check.
        if (size > std::numeric_limits<uint64_t>::max() - totalSize) return -4;
        // Completes the entry's share of the digest: the symbols as stored, the attribute byte
        // without the selection bit, four bytes of time and eight of size. A five-symbol name
        // makes 5 + 1 + 4 + 8 = 18 bytes.
        appendLittleEndian(fed, time);
        appendLittleEndian(fed, static_cast<uint32_t>(size));
        appendLittleEndian(fed, static_cast<uint32_t>(size >> 32));
        feed();

        // Counted and compared before the entry is stored, so the arrays do not pass the budget
        // first.
        used += kEntryBytes + outputPrefix.size() + subject.size() + 1;
        if (used > budget) return -1;
        entryNames.push_back(outputPrefix + std::string(subject));
        entryAttributes.push_back(attributes);
        entryTimes.push_back(time);
        entrySizes.push_back(size);
        totalSize += size;
        entryCount = static_cast<uint32_t>(entryNames.size());
    }
    // The extra element that ends entrySizes; entryCount does not include it.
    entrySizes.push_back(0);
    if (failed()) return -4;

    if (digest) {
        const uint32_t length = digest->digestLength();
        std::array<uint8_t, 64> stored{};
        if (length > stored.size()) return -1;
        // The length is asked for in bits: a 16-byte digest is read as 128.
        decodeBitString(coder, stored.data(), length * 8);
        const uint8_t* computed = digest->finish();
        if (failed() || std::memcmp(stored.data(), computed, length) != 0) return -4;
    }

    // Stored behind the digest, so they can be decoded only after it; the block and memory figures
    // are derived from them.
    properties_.blockSizeCode = static_cast<uint8_t>(decodeUniform(coder, 63));
    properties_.modelLevel = decodeUniform(coder, 3);
    if (failed()) return -4;
    return 0;
}

void ArchiveReader::reportDataError() {
    if (volumes_ == nullptr) {
        reporter_.message(7);
        return;
    }
    reporter_.message(37, {volumes_->currentName()});
    // A volume with a wrong header counts as damaged data here, not as missing.
    reporter_.message((volumes_->ownFlags() & (volumeMissing | volumeRefused)) != 0 ? 10 : 7);
}

void ArchiveReader::reportDirectoryError() {
    // A directory cut short by a volume that is missing, refused or wrong is
    // reported as such; otherwise the directory itself is damaged.
    if (volumes_ != nullptr && (volumes_->ownFlags() & (volumeMissing | volumeRefused | volumeHeaderMismatch)) != 0)
        reportDataError();
    else
        reporter_.message(7);
}

int ArchiveReader::list() {
    try {
        const std::string& name = options_.archiveName;
        if (!platform::isExistingFile(name)) {
            reporter_.message(2, {name});
            return -1;
        }
        reporter_.message(34, {name});
        if (openArchive() != 0) return -2;
        // No output paths are wanted, so no prefix is prepared and no folder is made. The codes
        // are translated to those of list; openArchive needs no message here, as it has given its
        // own. Declining the question about a missing checksum also passes silently.
        switch (readDirectory(noOutputPaths)) {
        case 0: return 0;
        case -3: return -6;
        case -4: reportDirectoryError(); return -4;
        case -1: reporter_.message(4); return -3;
        default: reporter_.message(8); return -5;
        }
    } catch (...) {
        // The names and arrays are freed first, which leaves some memory for the message.
        clearDirectory();
        reporter_.message(4);
        return -3;
    }
}

}  // namespace unqbz
