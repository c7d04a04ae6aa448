#include <cstdio>

#include "app/entry.h"
#include "archive/format.h"
#include "platform/terminal.h"

namespace unqbz {

namespace {

constexpr std::string_view programName = "unqbz   ";          // 8 characters
constexpr std::string_view bannerMiddle = "extractor";         // 9 characters
constexpr std::string_view bannerRight = "   <QBZ archives, format 0.969";  // 30 characters

std::string rule(size_t length) { return std::string(length > 79 ? 79 : length, '-'); }

}  // namespace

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
