// The command line: arguments (and response files) into Settings.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/console_io.h"
#include "app/settings.h"

namespace unqbz {

// Results of parseCommandLine; every value but ok means no command runs.
enum ParseResult : int {
    parseOk = 0,
    parseFailed = 1,       // a check after the arguments failed (no archive name, ...)
    parseBadValue = 2,     // an option without its value, a bad -p letter, a name with t
    parseUnknownOption = 3,
    parseNoCommand = 4,    // no argument at all: the usage text was shown
    parseHelp = 5,         // --help or -h alone: the usage text was shown
    parseVersion = 6,      // --version alone: the version was shown
};

// Delivers the arguments one by one, reading response files named by -@file
// (or the default one by -@@) line by line.
class ArgumentSource {
public:
    static constexpr size_t lineCapacity = 768;
    enum Answer : int { argument = 0, again = 1, exhausted = 2 };

    ArgumentSource(std::span<const std::string> args, std::string defaultResponsePath, TextOutput& out);
    ~ArgumentSource();
    ArgumentSource(const ArgumentSource&) = delete;
    ArgumentSource& operator=(const ArgumentSource&) = delete;
    Answer next();
    const std::string& current() const { return current_; }

private:
    enum class Line { read, end, tooLong };
    Line readLine();

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::span<const std::string> args_;
    size_t nextArg_ = 0;
    std::string defaultResponsePath_;
    TextOutput& out_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string current_;
};

// The longest password -np takes.
constexpr size_t maxPasswordOption = 383;

// True for an argument that -np takes as a password: "-np" (any case)
// followed by 1 to 383 characters.
bool isPasswordOption(std::string_view arg);
// Overwrites and empties every password option among args.
void scrubPasswordArguments(std::span<std::string> args);

// Adds ".qbz" to a name whose last component has no '.' after its first character.
void addDefaultExtension(std::string& name);

// Parses the arguments after the program name into settings. Messages go to out.
int parseCommandLine(std::span<const std::string> args, Settings& settings, const std::string& defaultResponsePath,
                     TextOutput& out);

std::string_view usageText();
void printUsage(TextOutput& out);

// The command-line message texts by number (0..12).
std::string_view commandLineMessage(unsigned number);

}  // namespace unqbz
