// Process entry: start-up, command line, dispatch of the one command.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "archive/versions.h"

namespace unqbz {

struct Settings;

// Exit statuses of the process.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;      // the operation reported a failure
constexpr int exitBadCommandLine = 2;
constexpr int exitFatal = 255;      // a signal, or no memory at start-up

// The banner; onTerminal: standard output is a terminal.
std::string bannerText(std::string_view versionText, bool onTerminal);
void printBanner(std::string_view versionText);

// Runs the command of parsed settings; returns the exit status (0 success, 1
// failure, or the sibling program's status after a hand-over).
int dispatch(Settings& settings);

// Parses args (those after the program name) and dispatches; returns the exit
// status. The settings get the program path and args.
// afterParse runs once the arguments are parsed, before anything else.
int runCommandLine(std::span<const std::string> args, const std::string& programPath,
                   const std::string& defaultResponsePath, const std::function<void()>& afterParse = {});

int runMain(int argc, char** argv);

}  // namespace unqbz
