#include <cstdio>

#include "app/entry.h"
#include "archive/format.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace unqbz {

namespace {

constexpr std::string_view programName = "unqbz   ";          // 8 characters
constexpr std::string_view bannerMiddle = "extractor";         // 9 characters
constexpr std::string_view bannerRight = "   <QBZ archives, format 0.969";  // 30 characters

std::string rule(size_t length) { return std::string(length > 79 ? 79 : length, '-'); }

}  // namespace

TimeZoneOffset timeZoneFromRuntime(long secondsWest, int daylightSaving) {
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

std::string versionText(uint32_t version) {
    uint32_t n = version & 0xFFF;
    std::string text = format("%u.%03u", {n / 1000, n % 1000});
    if (version & 0x1000) text += " beta";
    return text;
}

std::string bannerText(std::string_view version, bool onTerminal) {
    // The carriage return starts the banner at the left edge of a terminal;
    // a pipe or a file gets clean lines.
    std::string text = onTerminal ? "\r" : "";
    text += rule(79) + "\n";
    text += programName;
    text += version;
    text += ' ';
    text += bannerMiddle;
    if (version.size() < 31) text.append(31 - version.size(), ' ');
    text += bannerRight;
    text += ">\n";
    text += rule(79);
    return text;
}

void printBanner(std::string_view version) {
    std::string text = bannerText(version, platform::stdoutTerminalColumns() != 0);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace unqbz
