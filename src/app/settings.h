// The run's configuration: command line, then the opened archive's properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/time_zone.h"
#include "platform/secret_memory.h"

namespace unqbz {

// The code page of extended-alphabet names unless -e names another.
inline constexpr const char* kDefaultNameCodePage = "WINDOWS-1252";

enum class Command : uint32_t { none = 0, extract = 1, list = 2, info = 3, test = 4, verify = 5 };

struct Settings {
    Settings() = default;
    ~Settings();  // wipes the password and the arguments
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    Command command = Command::none;
    uint32_t modelLevel = 1;
    uint32_t cipherId = 0;
    uint8_t blockSizeCode = 4;
    bool assumeYes = false;
    uint8_t dataCheckMethod = 1;
    uint8_t blockCheckMethod = 1;
    bool continueOnBlockError = true;
    bool keepPaths = true;
    uint8_t verbosity = 0;
    bool delegateVersions = true;
    uint8_t nameAlphabet = 3;
    uint8_t nameCase = 0;
    // -eNAME: the code page the 8-bit characters of names are converted from
    // into UTF-8; nothing (-eRAW) keeps the bytes as stored.
    std::optional<std::string> nameCodePage = std::string(kDefaultNameCodePage);
    uint32_t formatVersion = 0;
    uint32_t multiVolume = 0;
    uint32_t bufferSize = 0x100000;
    // -jN: worker threads for decoding (0: the default for the machine).
    uint32_t threads = 0;
    std::optional<std::string> archiveName;
    std::optional<std::string> password;  // set through setPassword
    std::optional<std::string> outputDir;
    std::vector<std::string> includePatterns;
    std::vector<std::string> excludePatterns;

    // The process, as start-up found it: the local time zone, the program's own
    // file and the arguments after the program name exactly as received (handed
    // on unchanged when another program takes over the archive).
    TimeZoneOffset timeZone;
    std::string programPath;
    std::vector<std::string> programArguments;

    // Replaces the password, overwriting the old one. The copy is kept
    // where a fatal signal overwrites it too.
    void setPassword(std::string_view text);
    // Overwrites and drops the password.
    void clearPassword() noexcept;

    uint32_t includeCount() const { return static_cast<uint32_t>(includePatterns.size()); }
    uint32_t excludeCount() const { return static_cast<uint32_t>(excludePatterns.size()); }

private:
    platform::SecretRegion passwordCover_;
};

}  // namespace unqbz
