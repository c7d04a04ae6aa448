// How the reader reads an archive (a plain struct its caller fills in), and
// the properties it finds in the archive it opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/time_zone.h"
#include "crypto/block_cipher.h"

namespace unqbz {

// The code page of extended-alphabet names unless another is named.
inline constexpr const char* kDefaultNameCodePage = "WINDOWS-1252";
inline constexpr uint32_t kDefaultBufferSize = 0x100000;

struct ReaderOptions {
    std::string archiveName;  // the archive file (a split archive: its first file)
    // The password of an encrypted archive; not copied, so it must outlive
    // the reader's operations. Nothing: the reporter is asked for it.
    std::optional<std::string_view> password;
    // Extraction into files: the output folder (nothing or empty: the
    // current one), created after question 24 when missing.
    std::optional<std::string> outputDir;
    // Selection: an entry is selected when an include pattern matches its
    // name (every entry when there are none) and no exclude pattern does.
    std::vector<std::string> includePatterns;
    std::vector<std::string> excludePatterns;
    // Selects this one entry instead of the patterns.
    std::optional<uint32_t> onlyEntry;
    bool keepPaths = true;       // false: names lose their folders
    uint8_t nameCase = 0;        // 0 as stored, 1 lower, 2 upper (others are refused)
    bool portableNames = false;  // limit extended-alphabet names to the portable characters
    // The code page the names' 8-bit characters are converted from into
    // UTF-8; nothing keeps the stored bytes.
    std::optional<std::string> nameCodePage = std::string(kDefaultNameCodePage);
    bool assumeYes = false;      // questions 24 and 26 are not asked: yes
    bool continueOnBlockError = true;  // a block digest mismatch is reported, the block still written
    uint8_t verbosity = 0;       // 1: message 1 for every file extracted; 2: also message 35
    uint32_t bufferSize = kDefaultBufferSize;  // of the input and the output buffer (at least 4 KiB)
    uint32_t threads = 0;        // worker threads for decoding (0: the default for the machine)
    // Bytes the directory's names, sizes, times and attributes may take
    // together; a directory past it is read as one that does not fit in
    // memory. 0: platform::memoryBudget().
    uint64_t directoryMemory = 0;
    TimeZoneOffset timeZone;     // of the stored local times
    // The order in which an archive that hides its cipher tries the six;
    // empty: shuffled by the clock.
    std::vector<CipherId> cipherTrialOrder;
};

// What the opened archive's signature and directory say.
struct ArchiveProperties {
    uint32_t formatVersion = 0;
    bool multiVolume = false;
    uint32_t cipherId = 0;       // for an archive that hides its cipher: the one that worked
    uint8_t dataCheckMethod = 0;
    uint8_t blockCheckMethod = 0;
    uint8_t nameAlphabet = 0;
    uint8_t blockSizeCode = 0;
    uint32_t modelLevel = 0;
};

// "basic", "improved", "advanced" for the model levels 0..2; empty otherwise.
std::string_view modelLevelName(uint32_t level);

}  // namespace unqbz
