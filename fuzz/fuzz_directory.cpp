// An archive's directory through the reader as l and i read and show it.
// Byte 0: bits 0-1 the name case (3: an invalid one), bit 2 portable names
// (-fc), bit 3 no stored paths (-pn), bits 4-6 the code page, bit 7 include
// and exclude patterns; byte 1: bits 0-6 the terminal width (0: a pipe),
// bit 7 verbose listing. The rest follows the signature of a plain archive:
// the range-coded directory (and whatever comes after it).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/console_io.h"
#include "app/listing.h"
#include "app/standard_console.h"
#include "archive_harness.h"
#include "qbz/archive.h"

namespace {

constexpr uint8_t kSignature[5] = {'Q', 'B', 'Z', 0x1E, 0x48};  // format version 969, no cipher

const std::optional<std::string> kCodePages[8] = {"WINDOWS-1252", "CP437", "UTF-8", "SHIFT_JIS",
                                                  "ISO-8859-2",   "IBM037", std::nullopt, "CP850"};

qbz::Options configure(uint8_t options, uint8_t view, unqbz::Console& console) {
    qbz::Options o;
    o.bufferSize = 0;
    // An invalid case (3) is taken as stored: the interface has no other.
    o.nameCase = (options & 3) == 1 ? qbz::NameCase::lower : (options & 3) == 2 ? qbz::NameCase::upper
                                                                               : qbz::NameCase::asStored;
    o.portableNames = (options & 4) != 0;
    o.keepPaths = (options & 8) == 0;
    o.codePage = kCodePages[(options >> 4) & 7];
    if ((options & 0x80) != 0) {
        o.include = {"*a*", "?/*", "*.TXT"};
        o.exclude = {"*b?"};
    }
    o.verbosity = (view & 0x80) != 0 ? 1 : 0;
    o.reporter = &console;
    return o;
}

// What a directory that was read must hold together.
void checkDirectory(const qbz::Archive& archive) {
    const size_t n = archive.entryCount();
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += archive.entry(i).size;
    if (n == 0 || total != archive.properties().totalSize || !archive.entry(n).name.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0], view = data[1];
    std::vector<uint8_t> archive(std::begin(kSignature), std::end(kSignature));
    archive.insert(archive.end(), data + 2, data + size);
    fuzzing::ScratchFolder& scratch = fuzzing::ScratchFolder::get();
    scratch.writeVolumes({std::span<const uint8_t>(archive)});

    for (const bool info : {false, true}) {
        unqbz::ScriptedKeys keys("yyyy");  // go on with a directory that has no data check
        unqbz::StringOutput output((view & 0x7F) == 0 ? 0 : 8 + (view & 0x7F));
        unqbz::SteppingClock clock;
        unqbz::StandardConsole console(false, keys, output, clock);
        qbz::Archive archive(scratch.archiveName(), configure(options, view, console));
        if (!archive.open()) continue;
        checkDirectory(archive);
        if (info)
            unqbz::printInformation(archive, console);
        else
            unqbz::printListing(archive, (view & 0x80) != 0, console);
    }
    return 0;
}
