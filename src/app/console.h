// The console: numbered messages, single-key questions, password and file-name entry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "app/console_io.h"
#include "archive/format.h"
#include "archive/messages.h"
#include "archive/reporter.h"

namespace unqbz {

// The three texts of one line-editor prompt.
struct EditorStrings {
    std::string_view redrawPrefix;   // written before every redraw of the entry line
    std::string_view fullNotice;     // shown instead of the text while the buffer is full
    std::string_view hiddenFormat;   // hidden entry: formatted with the length typed
};

// The reader's reporter on a terminal or a pipe: messages are shown, questions
// asked and answered by key.
class Console : public Reporter {
public:
    // Keys from standard input, text to standard output, the monotonic tick.
    explicit Console(bool yesToAll);
    // Talks through the given devices, which must outlive the console.
    Console(bool yesToAll, KeyInput& keys, TextOutput& output, TickClock& clock);
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The reader's events and questions, through the operations below.
    using Reporter::message;
    void message(MessageId id, std::span<const FormatArg> args) override = 0;
    using Reporter::notice;
    // Shows one of the program's own messages on a new line (through print);
    // on a terminal, one with a name is fitted to its width like a numbered
    // message.
    void notice(Notice id, std::span<const FormatArg> args) override;
    using Reporter::ask;
    // The message, then askChoice.
    char ask(MessageId question, std::span<const FormatArg> args, std::string_view keys) override;
    bool openVolume(std::string_view name) override { return confirm(name) != 0; }
    PasswordAnswer enterPassword(std::string& buffer) override;
    void rename(std::string& name) override { askFileName(name); }

    virtual int confirm(std::string_view text);          // 1 yes, 0 no
    virtual size_t askChoice(std::string_view allowedKeys);  // index of the key pressed
    virtual int askPassword(std::string& buffer);        // 0 accepted, 1 rejected, 2 empty
    virtual void print(std::string_view text);
    virtual int checkPassword(std::string_view text);    // 0 accepted
    virtual void askFileName(std::string& name);
    static std::string_view noticeText(Notice id) { return unqbz::noticeText(id); }

    // The line editor: append, backspace (the last character), Ctrl-U (clear)
    // and Ctrl-W (the last word); returns the final length in bytes, at most
    // maxLength. tailWidth 0 hides the text; otherwise at most tailWidth
    // characters of its end are shown. On a terminal the entry row is
    // redrawn after every key within the terminal's width; into a pipe the
    // prompt is written once, and the final text after it.
    size_t editLine(std::string& buffer, size_t maxLength, const EditorStrings& strings, size_t tailWidth);

    uint32_t promptTimeMs() const { return promptTimeMs_; }
    void resetPromptTime() { promptTimeMs_ = 0; }
    MessageId lastMessageId() const { return lastMessageId_; }
    bool yesToAll() const { return yesToAll_; }
    void setYesToAll(bool v) { yesToAll_ = v; }

    static constexpr size_t passwordCapacity = kPasswordCapacity;
    static constexpr size_t fileNameCapacity = kMaxNameBytes;

protected:
    // A carriage return, width blanks and a carriage return again.
    static std::string clearLine(size_t width);

    KeyInput& keys() { return *keys_; }
    TextOutput& output() { return *output_; }
    TickClock& clock() { return *clock_; }

    uint32_t promptTimeMs_ = 0;
    MessageId lastMessageId_ = 0;
    bool yesToAll_ = false;

private:
    struct Devices;
    std::unique_ptr<Devices> ownDevices_;
    KeyInput* keys_;
    TextOutput* output_;
    TickClock* clock_;
};

}  // namespace unqbz
