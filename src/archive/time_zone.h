// The whole-hour offset of local time from UTC, used to turn stored local file
// times into UTC.
#pragma once

#include <cstdint>

namespace unqbz {

struct TimeZoneOffset {
    uint32_t zoneDirection = 0;  // 0 no offset, 1 local time ahead of UTC (east), 2 behind (west)
    uint32_t zoneHours = 0;      // whole hours between local time and UTC
};

// From the runtime's standard offset (seconds west of UTC) and the present
// daylight-saving flag (positive when in effect).
TimeZoneOffset timeZoneFromRuntime(long secondsWest, int daylightSaving);

// The offset of this moment's local time zone.
TimeZoneOffset computeTimeZoneOffset();

}  // namespace unqbz
