// An archive's directory through the reader as l and i read and show it.
// Byte 0: bits 0-1 the name case (3: an invalid one), bit 2 portable names
// (-fc), bit 3 no stored paths (-pn), bits 4-6 the code page, bit 7 include
// and exclude patterns; byte 1: bits 0-6 the terminal width (0: a pipe),
// bit 7 verbose listing. The rest follows the signature of a plain archive:
// the range-coded directory (and whatever comes after it).
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/console_io.h"
#include "app/listing.h"
#include "app/standard_console.h"
#include "archive/archive_reader.h"
#include "archive_harness.h"

namespace {

constexpr uint8_t kSignature[5] = {'Q', 'B', 'Z', 0x1E, 0x48};  // format version 969, no cipher

const std::optional<std::string> kCodePages[8] = {"WINDOWS-1252", "CP437", "UTF-8", "SHIFT_JIS",
                                                  "ISO-8859-2",   "IBM037", std::nullopt, "CP850"};

void configure(unqbz::Settings& settings, uint8_t options, uint8_t view, const std::string& archive) {
    settings.archiveName = archive;
    settings.bufferSize = 0;
    settings.nameCase = options & 3;
    if ((options & 4) != 0) settings.nameAlphabet = 0;
    settings.keepPaths = (options & 8) == 0;
    settings.nameCodePage = kCodePages[(options >> 4) & 7];
    if ((options & 0x80) != 0) {
        settings.includePatterns = {"*a*", "?/*", "*.TXT"};
        settings.excludePatterns = {"*b?"};
    }
    settings.verbosity = (view & 0x80) != 0 ? 1 : 0;
}

// What a directory that was read must hold together.
void checkDirectory(const unqbz::ArchiveReader& reader) {
    const uint32_t n = reader.entryCount;
    if (reader.entryNames.size() != n || reader.entryTimes.size() != n || reader.entryAttributes.size() != n ||
        reader.entrySizes.size() != size_t{n} + 1 || reader.entrySizes.back() != 0 || n == 0)
        __builtin_trap();
    if (std::accumulate(reader.entrySizes.begin(), reader.entrySizes.end(), uint64_t{0}) != reader.totalSize)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0], view = data[1];
    std::vector<uint8_t> archive(std::begin(kSignature), std::end(kSignature));
    archive.insert(archive.end(), data + 2, data + size);
    fuzzing::ScratchFolder& scratch = fuzzing::ScratchFolder::get();
    scratch.writeVolumes({std::span<const uint8_t>(archive)});

    for (const unqbz::Command command : {unqbz::Command::list, unqbz::Command::info}) {
        unqbz::Settings settings;
        settings.command = command;
        configure(settings, options, view, scratch.archiveName());
        unqbz::ScriptedKeys keys("yyyy");  // go on with a directory that has no data check
        unqbz::StringOutput output((view & 0x7F) == 0 ? 0 : 8 + (view & 0x7F));
        unqbz::SteppingClock clock;
        unqbz::StandardConsole console(false, keys, output, clock);
        unqbz::ArchiveReader reader(settings);
        reader.attachConsole(console);
        reader.initialise();
        if (command == unqbz::Command::list) {
            if (reader.list() == 0) {
                checkDirectory(reader);
                unqbz::printListing(reader, settings, console);
            }
        } else if (unqbz::printInformation(reader, settings, console) == 0) {
            checkDirectory(reader);
        }
    }
    return 0;
}
