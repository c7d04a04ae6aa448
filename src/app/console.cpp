#include "app/console.h"

#include <algorithm>

namespace unqbz {

namespace {

constexpr std::string_view confirmQuestion = "\nGo on with %s? [y]es, [n]o, [a]ll: ";
// Ends with a line feed: the entry line below is redrawn from its start.
constexpr std::string_view passwordPrompt = "\nType the password and press Enter.\n";
// The redraw prefixes blank the line first, so a shorter display leaves nothing behind.
constexpr std::string_view passwordRedraw =
    "\r                                                                               \rPassword: ";
constexpr std::string_view passwordFull = "[full: 384 characters at most]";
constexpr std::string_view passwordHidden = "[typing is not shown]         ";
constexpr std::string_view textTableMissingText =
    "The archive uses a text substitution table that this program does not have; the block cannot be decoded.";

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
    output().write(format(confirmQuestion, {text}));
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

std::string_view Console::noticeText(Notice id) {
    switch (id) {
    case Notice::textTableMissing: return textTableMissingText;
    }
    return {};
}

void Console::notice(Notice id) {
    std::string line = "\n";
    line += noticeText(id);
    lastMessageId_ = 0;
    print(line);
    output().flush();
}

int Console::checkPassword(std::string_view) { return 0; }

void Console::askFileName(std::string&) {}

size_t Console::editLine(std::string& buffer, size_t maxLength, const EditorStrings& strings, size_t tailWidth) {
    size_t len = buffer.size();
    bool full = false;
    if (len > maxLength) {
        buffer.resize(maxLength);
        len = maxLength;
        full = true;
    }
    KeySession session(keys());
    for (;;) {
        std::string line(strings.redrawPrefix);
        if (full) {
            line += strings.fullNotice;
        } else if (tailWidth == 0) {
            line += format(strings.hiddenFormat, {static_cast<uint32_t>(len)});
        } else {
            size_t w = std::min(len, tailWidth);
            line += format("%0" + std::to_string(w) + ".s \b", {buffer});
        }
        output().write(line);
        output().flush();
        int key = keys().readKey();
        if (key == '\r' || key == '\n' || key < 0) return len;
        if (key == 8) {
            if (len > 0) {
                buffer.pop_back();
                --len;
            }
            full = false;
        } else if (key == 0) {
            full = false;
        } else if (len < maxLength) {
            buffer.push_back(static_cast<char>(key));
            ++len;
            full = false;
        } else {
            full = true;
        }
    }
}

}  // namespace unqbz
