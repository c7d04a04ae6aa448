#include "archive/time_zone.h"

#include <gtest/gtest.h>

namespace unqbz {
namespace {

TEST(TimeZone, OffsetFromTheRuntime) {
    struct Case {
        long secondsWest;
        int dst;
        uint32_t direction, hours;
    };
    const Case cases[] = {
        {-3600, 1, 1, 2},   // UTC+1 with daylight saving
        {18000, 0, 2, 5},   // UTC-5
        {0, 0, 0, 0},       // UTC
        {18000, 1, 2, 4},   // UTC-5 with daylight saving
        {-19800, 0, 1, 5},  // UTC+5:30: whole hours only
        {-3600, -1, 1, 1},  // unknown daylight-saving state counts as none
    };
    for (const auto& c : cases) {
        TimeZoneOffset z = timeZoneFromRuntime(c.secondsWest, c.dst);
        EXPECT_EQ(z.zoneDirection, c.direction) << c.secondsWest << " " << c.dst;
        EXPECT_EQ(z.zoneHours, c.hours) << c.secondsWest << " " << c.dst;
    }
}

}  // namespace
}  // namespace unqbz
