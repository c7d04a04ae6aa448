/*
 * Turns the program's arguments into Settings, printing complaints as it meets them.
 * ArgumentSource hands over one argument at a time, from the command line or from a response file
 * named there, so the parser does not see where a word came from. parseCommandLine takes the first
 * word as the command, the first later word without a dash as the archive and further ones as name
 * patterns, and reads options in between. Parsing ends at the first error, and the return value
 * tells the caller whether a command may run. Passwords can pass through here as plain text, which
 * is why line buffers are scrubbed.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "app/entry.h"
#include "archive/format.h"
#include "codec/block_source.h"
#include "platform/text_encoding.h"
#include "platform/secret_memory.h"

namespace unqbz {

namespace {

// The position in the array is the number that Messages::show and commandLineMessage take, so a
// new text goes at the end. The conversions in a text must match the arguments its show call
// passes: number 10, for instance, takes a character and then a string.
constexpr std::array<std::string_view, 13> messages = {
    /*  0 */ "\nThe command must be a single letter, not \"%s\".",
    /*  1 */ "\nUnknown command '%c': use x, l, i, t or v.",
    /*  2 */ "\nOut of memory while reading the command line.",
    /*  3 */ "\nNo archive name was given.",
    /*  4 */ "\nThe option -t needs a directory: -tDIRECTORY.",
    /*  5 */ "\nThe t command takes no member names: %s",
    /*  6 */ "\nUnknown path option -p%c: use -pn or -pr.",
    /*  7 */ "\nA response file cannot read another one: -@ ignored.",
    /*  8 */ "\nUnknown option %s",
    /*  9 */ "\nThe option -x needs a pattern: -xPATTERN.",
    /* 10 */ "\nUnexpected '%c' after the option in %s",
    /* 11 */ "\nThe option -e needs a code page: -eCP437, for instance, or -eRAW.",
    /* 12 */ "\nUnknown code page \"%s\": use a name that iconv -l lists, or -eRAW.",
};

constexpr std::string_view lineTooLong = "\nA response file line is too long; it is skipped.";
constexpr std::string_view defaultFileMissing = "\nThe default response file %s cannot be opened.";
constexpr std::string_view namedFileMissing = "\nThe response file %s cannot be opened.";

constexpr std::string_view usage =
    "\nUsage: unqbz COMMAND ARCHIVE [NAMES...] [OPTIONS...]\n"
    "\n"
    "Commands:\n"
    "  x  extract the selected members     l  list the directory\n"
    "  i  show the archive's properties    t  quick test of the stored digests\n"
    "  v  verify: decode and check everything\n"
    "\n"
    "ARCHIVE gets the extension .qbz when it has none. NAMES are member names or\n"
    "wildcard patterns (* and ?); without any, every member is selected.\n"
    "\n"
    "Options:\n"
    "  -y         answer every question with yes\n"
    "  -v         report each extracted file\n"
    "  -d         use the smallest input and output buffers\n"
    "  -pn / -pr  extract without / with the stored paths (default -pr)\n"
    "  -fl / -fu  turn names into lower / upper case\n"
    "  -fc        portable file names\n"
    "  -eNAME     code page of the names' 8-bit characters (default WINDOWS-1252,\n"
    "             e.g. -eCP437, -eCP850, -eISO-8859-2); -eRAW keeps the bytes\n"
    "  -ns        never hand other format versions to a sibling program\n"
    "  -npTEXT    the password\n"
    "  -ic        go on after a block checksum error (the default)\n"
    "  -jN        decode with N threads, 1 to 256 (default: one per processor,\n"
    "             as memory allows)\n"
    "  -tDIR      extract into the directory DIR\n"
    "  -xPATTERN  leave out members matching PATTERN (may be repeated)\n"
    "  -@FILE     read further arguments from FILE, one a line\n"
    "  -@@        read further arguments from the default response file\n"
    "\n"
    "unqbz --help (or -h) shows this text, unqbz --version the version.\n";

constexpr std::string_view versionFormat = "\nunqbz %s, for QBZ archives of format version %s";

// The value of -jN: a number of threads from 1 to kMaxThreads, or nothing.
std::optional<uint32_t> threadCount(std::string_view digits) {
    // Three digits at most keep the value below 1000, so the arithmetic cannot overflow. Leading
    // zeros count as digits: "008" gives 8, while "0008" is refused.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > kMaxThreads) return std::nullopt;
    return value;
}

// -eRAW in any case: the names' bytes are kept.
constexpr std::string_view rawCodePage = "raw";

// Folds ASCII letters alone and ignores the locale, so option letters compare the same everywhere.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void wipe(std::string& s) { platform::scrubString(s); }

// Writes a numbered text and flushes at once. The number indexes the table unchecked, so callers
// must pass one that exists; commandLineMessage is the checked way in.
class Messages {
public:
    explicit Messages(TextOutput& out) : out_(out) {}
    void show(unsigned number, std::initializer_list<FormatArg> args = {}) {
        out_.write(format(messages[number], args));
        out_.flush();
    }

private:
    TextOutput& out_;
};

}  // namespace

bool isPasswordOption(std::string_view arg) {
    // The length test comes first because it guards both the subtraction and the three index
    // reads. With the three characters of "-np", accepted arguments are 4 to 386 characters long.
    return arg.size() >= 4 && arg.size() - 3 <= maxPasswordOption && arg[0] == '-' && lower(arg[1]) == 'n' &&
           lower(arg[2]) == 'p';
}

// Works on the caller's own strings. parseCommandLine gets its arguments as const and so cannot do
// this itself; it must run after parsing, since it empties the options the parser reads.
void scrubPasswordArguments(std::span<std::string> args) {
    for (std::string& a : args)
        if (isPasswordOption(a)) platform::scrubString(a);
}

// A number past the end gives an empty text.
std::string_view commandLineMessage(unsigned number) { return number < messages.size() ? messages[number] : ""; }

std::string_view usageText() { return usage; }

void printUsage(TextOutput& out) {
    out.write(usage);
    out.flush();
}

ArgumentSource::ArgumentSource(std::span<const std::string> args, std::string defaultResponsePath, TextOutput& out)
    : args_(args), defaultResponsePath_(std::move(defaultResponsePath)), out_(out) {}

// The last argument stays in current_ when parsing stops early, and it may be a password option.
ArgumentSource::~ArgumentSource() { wipe(current_); }

// Returns argument when current() holds a new word, exhausted when nothing is left, and again when
// the call only opened, failed to open or finished a response file. After again the caller must
// simply call once more; current() holds no new word then.
ArgumentSource::Answer ArgumentSource::next() {
    if (file_) {
        for (;;) {
            Line line = readLine();
            if (line == Line::read) return argument;
            if (line == Line::end) {
                // Closing the file makes the next call fall through to the command-line arguments,
                // which resume right after the -@ option that opened it.
                file_.reset();
                return again;
            }
            out_.write(lineTooLong);
            out_.flush();
        }
    }
    if (nextArg_ >= args_.size()) {
        current_.clear();
        return exhausted;
    }
    const std::string& arg = args_[nextArg_++];
    // Arguments starting with "-@" are consumed here and do not reach the parser. Lines of a
    // response file bypass this test, so "-@" inside one is passed on as an ordinary argument.
    if (arg.size() < 2 || arg[0] != '-' || arg[1] != '@') {
        current_ = arg;
        return argument;
    }
    // Only the exact text "-@@" means the default file; "-@@x" opens a file called "@x".
    bool useDefault = arg == "-@@";
    std::string name = useDefault ? defaultResponsePath_ : arg.substr(2);
    if (!name.empty()) file_.reset(std::fopen(name.c_str(), "rb"));
    // An empty name was not tried and is reported like a file that cannot be opened. Either way
    // the option is dropped and the arguments after it are still read.
    if (!file_) {
        out_.write(format(useDefault ? defaultFileMissing : namedFileMissing, {name}));
        out_.flush();
    }
    return again;
}

// Fills current_ with the next non-blank line. The old content is scrubbed first, because a line
// may hold a password.
ArgumentSource::Line ArgumentSource::readLine() {
    wipe(current_);
    current_.clear();
    for (;;) {
        int c = std::fgetc(file_.get());
        if (c == EOF) {
            // A last line without its line end does not count.
            wipe(current_);
            current_.clear();
            return Line::end;
        }
        // Trailing spaces are cut, leading ones kept, and lines left empty are skipped. That also
        // handles CR LF: the CR ends the line, and the LF then ends an empty one that the next
        // call passes over.
        if (c == '\r' || c == '\n' || c == 0) {
            while (!current_.empty() && current_.back() == ' ') current_.pop_back();
            if (current_.empty()) continue;
            return Line::read;
        }
        // Tested after the line-end check, so a line of exactly 768 characters is still accepted;
        // the 769th triggers this branch.
        if (current_.size() == lineCapacity) {
            // The rest of the line is read as the next one.
            std::ungetc(c, file_.get());
            wipe(current_);
            current_.clear();
            return Line::tooLong;
        }
        current_ += static_cast<char>(c);
    }
}

void addDefaultExtension(std::string& name) {
    if (name.empty()) return;
    // Searches backwards for a dot in the last path component. "a.b/c" stops at the slash and
    // becomes "a.b/c.qbz", while "c.old" and "c." stay as they are. Index 0 is not examined, so
    // ".c" becomes ".c.qbz". The check for an empty name above keeps size() - 1 from wrapping
    // around.
    for (size_t i = name.size() - 1; i >= 1; --i) {
        char c = name[i];
        if (c == '.') return;
        if (c == '/' || c == '\\') break;
    }
    name += ".qbz";
}

// Settings are filled in as the arguments arrive, so after a status other than parseOk they may be
// partly set.
int parseCommandLine(std::span<const std::string> args, Settings& settings, const std::string& defaultResponsePath,
                     TextOutput& out) {
    Messages msg(out);
    ArgumentSource source(args, defaultResponsePath, out);
    // Hides the again answers: true means source.current() holds a new argument, false that none
    // are left.
    auto fetch = [&source]() {
        ArgumentSource::Answer answer;
        while ((answer = source.next()) == ArgumentSource::again) {
        }
        return answer == ArgumentSource::argument;
    };

    // The usual flags, each only as the one argument.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        printUsage(out);
        return parseHelp;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out.write(format(versionFormat, {versionText(programVersion), versionText(ownFormatVersion)}));
        out.flush();
        return parseVersion;
    }
    // Also reached when the arguments name only response files that are missing or have no usable
    // line.
    if (!fetch()) {
        printUsage(out);
        return parseNoCommand;
    }
    {
        const std::string& command = source.current();
        if (command.size() > 1) {
            msg.show(0, {command});
            return parseFailed;
        }
        // An empty command argument maps to '\0', which the default branch rejects.
        char letter = command.empty() ? '\0' : lower(command[0]);
        switch (letter) {
        case 'x': settings.command = Command::extract; break;
        case 'l': settings.command = Command::list; break;
        case 'i': settings.command = Command::info; break;
        case 't': settings.command = Command::test; break;
        case 'v': settings.command = Command::verify; break;
        default: msg.show(1, {FormatArg::character(letter)}); return parseFailed;
        }
        // The same value that -d sets; the larger buffers matter to extraction alone.
        if (settings.command != Command::extract) settings.bufferSize = 0;
    }

    int status = parseOk;
    bool nestingReported = false;
    while (status == parseOk && fetch()) {
        // Refers to the source's own buffer, which the next fetch overwrites, so whatever must
        // last is copied into settings.
        const std::string& arg = source.current();
        try {
            if (arg.empty() || arg[0] != '-') {
                if (!settings.archiveName) {
                    settings.archiveName = arg;
                } else if (settings.command == Command::test) {
                    msg.show(5, {arg});
                    status = parseBadValue;
                } else {
                    settings.includePatterns.push_back(arg);
                }
                continue;
            }
            char letter = arg.size() > 1 ? lower(arg[1]) : '\0';
            char sub = arg.size() > 2 ? lower(arg[2]) : '\0';
            // Counts the characters the option has consumed; the check after the switch rejects
            // leftovers. For "-yv" it stays 2, so 'v' is reported as unexpected: flags cannot be
            // joined. Options that take free text set it to the whole length.
            size_t used = 2;
            bool unknown = false;
            switch (letter) {
            case 'y': settings.assumeYes = true; break;
            case 'v': settings.verbosity = 1; break;
            case 'd': settings.bufferSize = 0; break;
            case 'p':
                if (sub == 'n' || sub == 'r') {
                    settings.keepPaths = sub == 'r';
                    used = 3;
                } else {
                    msg.show(6, {FormatArg::character(sub)});
                    status = parseBadValue;
                }
                break;
            case 'f':
                used = 3;
                if (sub == 'l') settings.nameCase = 1;
                else if (sub == 'u') settings.nameCase = 2;
                else if (sub == 'c') settings.nameAlphabet = 0;
                else unknown = true;
                break;
            case 'n':
                used = 3;
                if (sub == 's') {
                    settings.delegateVersions = false;
                } else if (sub == 'p' && isPasswordOption(arg)) {
                    used = arg.size();
                    // Has its own handler, so running out of memory here clears the password and
                    // parsing goes on, instead of ending with message 2.
                    try {
                        settings.setPassword(std::string_view(arg).substr(3));
                    } catch (const std::bad_alloc&) {
                        settings.clearPassword();
                    }
                } else {
                    unknown = true;
                }
                break;
            case 'e': {
                used = arg.size();
                const std::string name = arg.substr(2);
                std::string lowered = name;
                for (char& c : lowered) c = lower(c);
                if (name.empty()) {
                    msg.show(11);
                    status = parseBadValue;
                } else if (lowered == rawCodePage) {
                    settings.nameCodePage.reset();
                } else if (platform::CodePageConverter::open(name)) {
                    settings.nameCodePage = name;
                } else {
                    msg.show(12, {name});
                    status = parseBadValue;
                }
                break;
            }
            case 'j':
                used = arg.size();
                if (const std::optional<uint32_t> n = threadCount(std::string_view(arg).substr(2)))
                    settings.threads = *n;
                else
                    unknown = true;
                break;
            case 'i':
                used = 3;
                if (sub != 'c') unknown = true;
                else settings.continueOnBlockError = true;
                break;
            case 't':
                used = arg.size();
                if (arg.size() == 2) {
                    msg.show(4);
                    status = parseBadValue;
                } else {
                    settings.outputDir = arg.substr(2);
                }
                break;
            case 'x':
                used = arg.size();
                if (arg.size() == 2) {
                    msg.show(9);
                    status = parseBadValue;
                } else {
                    settings.excludePatterns.push_back(arg.substr(2));
                }
                break;
            case '@':
                used = arg.size();
                // Reached from response file lines only. The status stays parseOk, so the
                // remaining lines are still read, and the message appears once however many such
                // lines there are.
                if (!nestingReported) {
                    msg.show(7);
                    nestingReported = true;
                }
                break;
            default: unknown = true; break;
            }
            if (unknown) {
                msg.show(8, {arg});
                // Skipped once a case has reported a bad value; otherwise "-pq" would get message
                // 6 and then a second complaint about the same 'q'.
                status = parseUnknownOption;
            } else if (status == parseOk && used < arg.size()) {
                msg.show(10, {FormatArg::character(arg[used]), arg});
                status = parseFailed;
            }
        } catch (const std::bad_alloc&) {
            msg.show(2);
            status = parseBadValue;
        }
    }

    // Without name patterns all members are selected. The t command is left out because it takes
    // no names.
    if (settings.command != Command::test && settings.includePatterns.empty()) {
        try {
            settings.includePatterns.emplace_back("*");
        } catch (const std::bad_alloc&) {
            msg.show(2);
            status = parseFailed;
        }
    }
    // A missing archive name replaces an earlier status: if an unknown option comes before the
    // name, parsing stops there, messages 8 and 3 both appear and the result is parseFailed.
    if (!settings.archiveName) {
        msg.show(3);
        status = parseFailed;
    } else if (status == parseOk) {
        addDefaultExtension(*settings.archiveName);
    }
    return status;
}

}  // namespace unqbz
