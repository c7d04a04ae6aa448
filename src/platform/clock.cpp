/*
 * Reads the POSIX clocks and the C runtime's time-zone state; millisecond counts are formed in 64
 * bits and then cut to the low 32.
 */
#include "platform/clock.h"

#include <time.h>

namespace unqbz::platform {

uint32_t tickMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t processClockMs() {
    struct timespec used;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return 0;
    uint64_t ms = static_cast<uint64_t>(used.tv_sec) * 1000u + static_cast<uint64_t>(used.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t calendarSeconds() { return static_cast<uint32_t>(time(nullptr)); }

RuntimeTimeZone runtimeTimeZone() {
    // Must come first: tzset sets the global timezone read below.
    tzset();
    RuntimeTimeZone zone;
    zone.secondsWest = timezone;
    time_t now = time(nullptr);
    struct tm local;
    // If the conversion fails, daylightSaving keeps its 0.
    if (localtime_r(&now, &local) != nullptr) zone.daylightSaving = local.tm_isdst;
    return zone;
}

}  // namespace unqbz::platform
