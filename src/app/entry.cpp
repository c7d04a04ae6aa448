#include "app/entry.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/command_line.h"
#include "app/delegation.h"
#include "app/listing.h"
#include "app/settings.h"
#include "app/standard_console.h"
#include "platform/file_output.h"
#include "platform/process.h"
#include "platform/secret_memory.h"
#include "platform/signals.h"

namespace unqbz {

namespace {

constexpr std::string_view responseFileName = "unqbz.resp";   // 10 characters

std::string replaceFileName(const std::string& path, std::string_view name) {
    size_t slash = path.rfind('/');
    std::string out = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    out += name;
    return out;
}

// How the archive is read, from the command line; the console shows every
// message and asks every question.
qbz::Options archiveOptions(const Settings& settings, Console& console) {
    qbz::Options options;
    if (settings.password) options.password = *settings.password;
    options.codePage = settings.nameCodePage;
    options.include = settings.includePatterns;
    options.exclude = settings.excludePatterns;
    options.keepPaths = settings.keepPaths;
    options.nameCase = settings.nameCase == 1   ? qbz::NameCase::lower
                       : settings.nameCase == 2 ? qbz::NameCase::upper
                                                : qbz::NameCase::asStored;
    options.portableNames = settings.nameAlphabet == 0;
    options.assumeYes = settings.assumeYes;
    options.continueOnBlockError = settings.continueOnBlockError;
    // i shows the format version (message 35) before the properties.
    options.verbosity = settings.command == Command::info ? 2 : settings.verbosity;
    options.bufferSize = settings.bufferSize;
    options.threads = settings.threads;
    options.reporter = &console;
    return options;
}

// The one operation, through the library's interface: true when it succeeded.
bool runOperation(const Settings& settings, Console& console) {
    qbz::Archive archive(settings.archiveName.value_or(std::string()), archiveOptions(settings, console));
    switch (settings.command) {
    case Command::extract:
        // An interrupt must not leave a half-written replacement behind.
        platform::setSignalCleanup(&platform::removePendingTemporaries);
        return static_cast<bool>(archive.extractTo(settings.outputDir.value_or(std::string())));
    case Command::list:
        if (!archive.open()) return false;
        printListing(archive, settings.verbosity != 0, console);
        return true;
    case Command::info:
        if (!archive.open()) return false;
        printInformation(archive, console);
        return true;
    case Command::test: return static_cast<bool>(archive.test(qbz::TestDepth::quick));
    case Command::verify: return static_cast<bool>(archive.test(qbz::TestDepth::full));
    default: return true;
    }
}

}  // namespace

int dispatch(Settings& settings) {
    if (settings.command != Command::info && settings.delegateVersions && settings.archiveName) {
        std::optional<uint32_t> version = probeFormatVersion(*settings.archiveName);
        if (version && *version != ownFormatVersion) {
            StandardKeyInput keys;
            StandardOutput out;
            return delegateVersion(settings, *version, !settings.assumeYes, keys, out);
        }
    }
    // Only a hand-over needed the arguments as received; the password they
    // may carry goes now.
    scrubPasswordArguments(settings.programArguments);
    std::unique_ptr<StandardConsole> console;
    try {
        console = std::make_unique<StandardConsole>(settings.assumeYes);
    } catch (...) {
        return exitFailure;
    }
    const bool succeeded = runOperation(settings, *console);
    console.reset();
    return succeeded ? exitSuccess : exitFailure;
}

int runCommandLine(std::span<const std::string> args, const std::string& programPath,
                   const std::string& defaultResponsePath, const std::function<void()>& afterParse) {
    Settings settings;
    settings.programPath = programPath;
    settings.programArguments.assign(args.begin(), args.end());
    StandardOutput out;
    int parsed = parseCommandLine(args, settings, defaultResponsePath, out);
    if (afterParse) afterParse();
    if (parsed == parseNoCommand && args.empty()) return exitSuccess;
    if (parsed == parseHelp || parsed == parseVersion) return exitSuccess;
    if (parsed != parseOk) return exitBadCommandLine;
    return dispatch(settings);
}

int runMain(int argc, char** argv) {
    std::string programPath;
    std::vector<std::string> args;
    std::string defaultResponsePath;
    try {
        programPath = platform::ownProgramPath(argc > 0 ? argv[0] : nullptr);
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        platform::installSignalHandlers();
        defaultResponsePath = replaceFileName(programPath, responseFileName);
    } catch (const std::bad_alloc&) {
        return exitFatal;
    }
    int status = exitFatal;
    try {
        printBanner(versionText(programVersion));
        // Once parsed, a password given with -np leaves the process's own
        // argument memory, which other users can read (the process list).
        status = runCommandLine(args, programPath, defaultResponsePath, [&] {
            for (int i = 1; i < argc; ++i) {
                const size_t length = std::strlen(argv[i]);
                if (isPasswordOption(std::string_view(argv[i], length))) platform::scrubMemory(argv[i] + 3, length - 3);
            }
            scrubPasswordArguments(args);
        });
    } catch (...) {
        // Everything on the way out has been released (the password wiped);
        // an escaped failure ends the run like a fatal signal.
        static constexpr char notice[] = "\nunqbz has met an internal failure and stops.\n";
        std::fwrite(notice, 1, sizeof notice - 1, stdout);
        status = exitFatal;
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    for (auto& a : args) platform::scrubString(a);
    return status;
}

}  // namespace unqbz
