#include "app/console.h"

#include <algorithm>

#include "app/screen_text.h"
#include "platform/text_encoding.h"

namespace unqbz {

namespace {

constexpr std::string_view confirmQuestion = "\nGo on with %s? [y]es, [n]o, [a]ll: ";
// Ends with a line feed: the entry line below is redrawn from its start.
constexpr std::string_view passwordPrompt = "\nType the password and press Enter.\n";
constexpr std::string_view passwordRedraw = "Password: ";
constexpr std::string_view passwordFull = "[full: 384 characters at most]";
constexpr std::string_view passwordHidden = "[typing is not shown]         ";
// Holds the terminal in key mode for one question, whatever way it ends.
class KeySession {
public:
    explicit KeySession(KeyInput& keys) : keys_(keys) { keys_.beginKeys(); }
    ~KeySession() { keys_.endKeys(); }
    KeySession(const KeySession&) = delete;
    KeySession& operator=(const KeySession&) = delete;

private:
    KeyInput& keys_;
};

int lowerKey(int key) { return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key; }

}  // namespace

struct Console::Devices {
    StandardKeyInput keys;
    StandardOutput output;
    MonotonicClock clock;
};

Console::Console(bool yesToAll)
    : yesToAll_(yesToAll), ownDevices_(std::make_unique<Devices>()), keys_(&ownDevices_->keys),
      output_(&ownDevices_->output), clock_(&ownDevices_->clock) {}

Console::Console(bool yesToAll, KeyInput& keys, TextOutput& output, TickClock& clock)
    : yesToAll_(yesToAll), keys_(&keys), output_(&output), clock_(&clock) {}

Console::~Console() = default;

int Console::confirm(std::string_view text) {
    if (yesToAll_) return 1;
    // On a terminal the question stays within one row, like every message.
    const unsigned columns = output().terminalColumns();
    const FormatArg name(text);
    std::string question(1, '\n');
    question += columns == 0 ? format(confirmQuestion.substr(1), {name})
                             : fittedText(confirmQuestion.substr(1), std::span(&name, 1), columns - 1);
    output().write(question);
    lastMessageId_ = 0;
    switch (askChoice("yna")) {
    case 0: return 1;
    case 2: yesToAll_ = true; return 1;
    default: return 0;
    }
}

size_t Console::askChoice(std::string_view allowedKeys) {
    uint32_t start = clock().nowMs();
    size_t choice = 0;
    {
        KeySession session(keys());
        for (;;) {
            output().flush();
            int key = keys().readKey();
            if (key < 0) {
                // No more input: the answer is "no" (the last key if there is none).
                size_t no = allowedKeys.find('n');
                choice = no != std::string_view::npos ? no : (allowedKeys.empty() ? 0 : allowedKeys.size() - 1);
                break;
            }
            size_t pos = allowedKeys.find(static_cast<char>(lowerKey(key)));
            if (pos != std::string_view::npos) {
                choice = pos;
                break;
            }
        }
    }
    promptTimeMs_ += clock().nowMs() - start;
    return choice;
}

int Console::askPassword(std::string& buffer) {
    lastMessageId_ = 0;
    output().write(passwordPrompt);
    // Never let an earlier content survive a reallocation, and make room for the
    // whole entry at once so that no copy of it is left behind while typing.
    std::fill(buffer.begin(), buffer.end(), '\0');
    buffer.clear();
    buffer.reserve(passwordCapacity + 1);
    uint32_t start = clock().nowMs();
    editLine(buffer, passwordCapacity, EditorStrings{passwordRedraw, passwordFull, passwordHidden}, 0);
    promptTimeMs_ += clock().nowMs() - start;
    output().write("\n");
    output().flush();
    if (buffer.empty()) return 2;
    return checkPassword(buffer) != 0 ? 1 : 0;
}

void Console::print(std::string_view text) { output().write(text); }

void Console::notice(Notice id, std::span<const FormatArg> arguments) {
    // A name is fitted into the row as in the numbered messages; a notice
    // without one is shown whole.
    const unsigned columns = arguments.empty() ? 0 : output().terminalColumns();
    std::string line = "\n";
    line += columns == 0 ? format(noticeText(id), arguments) : fittedText(noticeText(id), arguments, columns - 1);
    lastMessageId_ = 0;
    print(line);
    output().flush();
}

char Console::ask(MessageId question, std::span<const FormatArg> arguments, std::string_view keys) {
    message(question, arguments);
    return keys[askChoice(keys)];
}

PasswordAnswer Console::enterPassword(std::string& buffer) {
    switch (askPassword(buffer)) {
    case 0: return PasswordAnswer::entered;
    case 1: return PasswordAnswer::rejected;
    case 2: return PasswordAnswer::empty;
    default: return PasswordAnswer::failed;
    }
}

int Console::checkPassword(std::string_view) { return 0; }

void Console::askFileName(std::string&) {}

namespace {

// Keys of the line editor besides Enter and backspace.
constexpr int kClearLineKey = 0x15;  // Ctrl-U
constexpr int kEraseWordKey = 0x17;  // Ctrl-W

void eraseLastCharacter(std::string& text) {
    size_t last = 0;
    for (size_t pos = 0; pos < text.size(); pos += platform::utf8CharacterLength(text, pos)) last = pos;
    text.resize(last);
}

// A word of a name ends at a space or a folder separator: the separators
// before the cursor go first, then the word before them.
void eraseWord(std::string& text) {
    auto boundary = [](char c) { return c == ' ' || c == '/'; };
    size_t end = text.size();
    while (end > 0 && boundary(text[end - 1])) --end;
    while (end > 0 && !boundary(text[end - 1])) --end;
    text.resize(end);
}

}  // namespace

std::string Console::clearLine(size_t width) {
    std::string line(width + 2, ' ');
    line.front() = line.back() = '\r';
    return line;
}

size_t Console::editLine(std::string& buffer, size_t maxLength, const EditorStrings& strings, size_t tailWidth) {
    bool full = false;
    if (buffer.size() > maxLength) {
        platform::truncateToBytes(buffer, maxLength);
        full = true;
    }
    KeySession session(keys());
    // Into a pipe or a file the prompt is written once and the final text
    // after it, so the answer stands on one clean line.
    const bool redraws = output().terminalColumns() != 0;
    if (!redraws) {
        output().write(strings.redrawPrefix);
        output().flush();
    }
    for (;;) {
        if (redraws) {
            // One row, cleared first, so that no redraw leaves text behind.
            const size_t width = output().terminalColumns() - 1;
            std::string shown(strings.redrawPrefix);
            if (full) {
                shown += strings.fullNotice;
            } else if (tailWidth == 0) {
                shown += format(strings.hiddenFormat, {static_cast<uint32_t>(buffer.size())});
            } else {
                // Room for the text and the blank after it.
                const size_t used = displayLength(shown) + 1;
                const size_t room = width > used ? width - used : 1;
                const size_t w = std::min({displayLength(escapeControls(buffer)), tailWidth, room});
                shown += format("%0" + std::to_string(w) + ".s \b", {buffer});
            }
            if (full || tailWidth == 0) shown = cutToWidth(shown, width);
            output().write(clearLine(width) + shown);
            output().flush();
        }
        int key = keys().readKey();
        if (key == '\r' || key == '\n' || key < 0) break;
        if (key == 8) {
            eraseLastCharacter(buffer);
            full = false;
        } else if (key == kClearLineKey) {
            buffer.clear();
            full = false;
        } else if (key == kEraseWordKey) {
            eraseWord(buffer);
            full = false;
        } else if (key == 0) {
            full = false;
        } else if (buffer.size() < maxLength) {
            buffer.push_back(static_cast<char>(key));
            full = false;
        } else {
            full = true;
        }
    }
    if (!redraws && tailWidth != 0) {
        output().write(escapeControls(buffer));
        output().flush();
    }
    return buffer.size();
}

}  // namespace unqbz
