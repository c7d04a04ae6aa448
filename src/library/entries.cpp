#include "library/entries.h"

#include "archive/output.h"

namespace unqbz {

qbz::Entry publicEntry(std::string_view name, uint64_t size, uint32_t dosTime, uint8_t attributes,
                       TimeZoneOffset zone) {
    qbz::Entry entry;
    entry.name = name;
    entry.size = size;
    entry.dosTime = dosTime;
    entry.attributes = attributes & 7u;
    entry.selected = (attributes & entrySelected) != 0;
    // As extraction sets the file's time: an impossible stored date stays one.
    if (dosTimeToSeconds(dosTime))
        if (const auto seconds = dosTimeToSeconds(localToUtc(dosTime, zone))) entry.mtime = *seconds;
    return entry;
}

}  // namespace unqbz
