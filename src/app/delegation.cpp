/*
 * Reads an archive's signature for its format version and passes the run to a sibling program
 * named after that version. The caller probes first and, when the version is not its own, calls
 * delegateVersion, which builds the sibling's path, optionally asks, checks that the file exists
 * and waits for it to finish. A refusal, a missing program and a failed start all give
 * exitFailure; otherwise the sibling's own status is returned.
 */
#include "app/delegation.h"

#include <cstdio>
#include <memory>

#include "app/entry.h"
#include "archive/format.h"
#include "app/settings.h"
#include "platform/process.h"

namespace unqbz {

namespace {

constexpr std::string_view siblingPrefix = "unqbz";
constexpr std::string_view announcement = "\nThe archive %s has format version %s, which another program reads.";
constexpr std::string_view question = "\nRun %s for it? [y]es, [n]o: ";
constexpr std::string_view notFound = "\nThe program %s for that version is not there.";
constexpr std::string_view cannotStart = "\nThe program %s cannot be started.";

// unique_ptr calls this for a non-null pointer only, so a failed fopen does not reach fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<uint32_t> probeFormatVersion(const std::string& archiveName) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(archiveName.c_str(), "rb"));
    if (!file) return std::nullopt;
    unsigned char head[5];
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return std::nullopt;
    if (head[0] != 'Q' || head[1] != 'B' || head[2] != 'Z') return std::nullopt;
    uint32_t word = static_cast<uint32_t>(head[3]) << 8 | head[4];
    // The version is the 12 bits above the lowest three; the top bit is dropped. Bytes 0x1E 0x00
    // make 0x1E00, and shifted right by 3 that is 960.
    return (word >> 3) & 0xFFF;
}

std::string siblingProgramPath(const std::string& programPath, uint32_t version) {
    // Without a slash the directory part stays empty and the result is a bare program name.
    size_t slash = programPath.rfind('/');
    std::string path = slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    path += siblingPrefix;
    // The mask limits the number to 4095, so it fits the four digits.
    path += format("%04u", {version & 0xFFFu});
    return path;
}

std::vector<std::string> siblingArguments(const std::string& siblingPath, std::span<const std::string> args,
                                          uint32_t version) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(siblingPath);
    argv.insert(argv.end(), args.begin(), args.end());
    // Later siblings know -ns and must not hand the archive on again.
    if ((version & 0xFFF) > 910) argv.emplace_back("-ns");
    return argv;
}

int delegateVersion(const Settings& settings, uint32_t version, bool askFirst, KeyInput& keys, TextOutput& out) {
    std::string sibling = siblingProgramPath(settings.programPath, version);
    out.write(format(announcement, {settings.archiveName.value_or(""), versionText(version)}));
    if (askFirst) {
        out.write(format(question, {sibling}));
        int key = 0;
        keys.beginKeys();
        // Other keys are ignored and the loop waits on; end of input (-1) leaves it and counts as
        // a no.
        do {
            out.flush();
            key = keys.readKey();
            if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        } while (key >= 0 && key != 'y' && key != 'n');
        keys.endKeys();
        if (key != 'y') return exitFailure;
    }
    if (!platform::regularFileExists(sibling)) {
        out.write(format(notFound, {sibling}));
        return exitFailure;
    }
    out.write("\n");
    // Text still buffered here could otherwise appear after the sibling's own output.
    out.flush();
    std::optional<int> status = platform::runProgramAndWait(sibling, siblingArguments(sibling, settings.programArguments, version));
    if (!status) {
        out.write(format(cannotStart, {sibling}));
        return exitFailure;
    }
    return *status;
}

}  // namespace unqbz
