// Clocks: a monotonic millisecond tick, the process's processor time, the
// calendar time and the runtime's time-zone state.
#pragma once

#include <cstdint>

namespace unqbz::platform {

// Milliseconds from an arbitrary start, wrapping at 2^32; differences of two
// readings are elapsed time.
uint32_t tickMs();

// Processor time the process has used, in milliseconds (wrapping at 2^32).
// Never goes back.
uint32_t processClockMs();

// The calendar time in seconds since 1970 (UTC), low 32 bits.
uint32_t calendarSeconds();

struct RuntimeTimeZone {
    long secondsWest = 0;  // the runtime's standard offset, seconds west of UTC
    int daylightSaving = 0;  // the current local time's daylight-saving flag
};

// Initialises the runtime's time-zone data and reads it for the present moment.
RuntimeTimeZone runtimeTimeZone();

}  // namespace unqbz::platform
