// The run's configuration, from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader_options.h"
#include "platform/secret_memory.h"

namespace unqbz {

enum class Command : uint32_t { none = 0, extract = 1, list = 2, info = 3, test = 4, verify = 5 };

struct Settings {
    Settings() = default;
    ~Settings();  // wipes the password and the arguments
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    Command command = Command::none;
    bool assumeYes = false;
    bool continueOnBlockError = true;
    bool keepPaths = true;
    uint8_t verbosity = 0;
    bool delegateVersions = true;
    uint8_t nameAlphabet = 3;  // 0 with -fc: extended-alphabet names limited to the portable characters
    uint8_t nameCase = 0;
    // -eNAME: the code page the 8-bit characters of names are converted from
    // into UTF-8; nothing (-eRAW) keeps the bytes as stored.
    std::optional<std::string> nameCodePage = std::string(kDefaultNameCodePage);
    uint32_t bufferSize = kDefaultBufferSize;
    // -jN: worker threads for decoding (0: the default for the machine).
    uint32_t threads = 0;
    std::optional<std::string> archiveName;
    std::optional<std::string> password;  // set through setPassword
    std::optional<std::string> outputDir;
    std::vector<std::string> includePatterns;
    std::vector<std::string> excludePatterns;

    // The process, as start-up found it: the program's own file and the
    // arguments after the program name exactly as received (handed on
    // unchanged when another program takes over the archive).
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
