/*
 * Reduces the runtime's time zone to a direction and whole hours.
 */
#include "archive/time_zone.h"

#include "platform/clock.h"

namespace unqbz {

TimeZoneOffset timeZoneFromRuntime(long secondsWest, int daylightSaving) {
    // Division drops part hours: -19800 gives -5, daylight saving makes it -6, stored as direction
    // 1, hours 6.
    long h = secondsWest / 3600;
    if (daylightSaving > 0) h -= 1;
    TimeZoneOffset offset;
    offset.zoneDirection = h == 0 ? 0 : (h < 0 ? 1 : 2);
    offset.zoneHours = static_cast<uint32_t>(h < 0 ? -h : h);
    return offset;
}

TimeZoneOffset computeTimeZoneOffset() {
    platform::RuntimeTimeZone zone = platform::runtimeTimeZone();
    return timeZoneFromRuntime(zone.secondsWest, zone.daylightSaving);
}

}  // namespace unqbz
