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
#include "archive/archive_reader.h"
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

// How the reader reads the archive, from the command line.
ReaderOptions readerOptions(const Settings& settings) {
    ReaderOptions options;
    options.archiveName = settings.archiveName.value_or(std::string());
    if (settings.password) options.password = *settings.password;
    options.outputDir = settings.outputDir;
    options.includePatterns = settings.includePatterns;
    options.excludePatterns = settings.excludePatterns;
    options.keepPaths = settings.keepPaths;
    options.nameCase = settings.nameCase;
    options.portableNames = settings.nameAlphabet == 0;
    options.nameCodePage = settings.nameCodePage;
    options.assumeYes = settings.assumeYes;
    options.continueOnBlockError = settings.continueOnBlockError;
    options.verbosity = settings.verbosity;
    options.bufferSize = settings.bufferSize;
    options.timeZone = settings.timeZone;
    return options;
}

int runOperation(ArchiveReader& reader, ReaderOptions& options, const Settings& settings, Console& console) {
    switch (settings.command) {
    case Command::extract:
        // An interrupt must not leave a half-written replacement behind.
        platform::setSignalCleanup(&platform::removePendingTemporary);
        return reader.extract();
    case Command::list: {
        int result = reader.list();
        return result == 0 ? printListing(reader, console) : result;
    }
    case Command::info: return printInformation(reader, options, console);
    case Command::test: return reader.test(false);
    case Command::verify: return reader.test(true);
    default: return 0;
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
    std::unique_ptr<ReaderOptions> options;
    std::unique_ptr<StandardConsole> console;
    std::unique_ptr<ArchiveReader> reader;
    try {
        options = std::make_unique<ReaderOptions>(readerOptions(settings));
        console = std::make_unique<StandardConsole>(settings.assumeYes);
        reader = std::make_unique<ArchiveReader>(*options, *console);
        if (reader->resetReader() != 0) return exitFailure;
    } catch (...) {
        return exitFailure;
    }
    int result = runOperation(*reader, *options, settings, *console);
    reader.reset();
    console.reset();
    return result == 0 ? exitSuccess : exitFailure;
}

int runCommandLine(std::span<const std::string> args, const std::string& programPath,
                   const std::string& defaultResponsePath, const TimeZoneOffset& timeZone,
                   const std::function<void()>& afterParse) {
    Settings settings;
    settings.timeZone = timeZone;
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
    TimeZoneOffset timeZone;
    try {
        programPath = platform::ownProgramPath(argc > 0 ? argv[0] : nullptr);
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        platform::installSignalHandlers();
        defaultResponsePath = replaceFileName(programPath, responseFileName);
        timeZone = computeTimeZoneOffset();
    } catch (const std::bad_alloc&) {
        return exitFatal;
    }
    int status = exitFatal;
    try {
        printBanner(versionText(programVersion));
        // Once parsed, a password given with -np leaves the process's own
        // argument memory, which other users can read (the process list).
        status = runCommandLine(args, programPath, defaultResponsePath, timeZone, [&] {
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
