// The public form of a directory entry, from the reader's arrays.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/time_zone.h"
#include "qbz/archive.h"

namespace unqbz {

// attributes: the reader's byte (bits 0-2 stored, bit 7 selected).
qbz::Entry publicEntry(std::string_view name, uint64_t size, uint32_t dosTime, uint8_t attributes,
                       TimeZoneOffset zone);

}  // namespace unqbz
