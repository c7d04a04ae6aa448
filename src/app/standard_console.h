// The program's console: the numbered message texts and their placement on the
// screen, and file-name entry.
#pragma once

#include <string_view>

#include "app/console.h"

namespace unqbz {

class StandardConsole : public Console {
public:
    explicit StandardConsole(bool yesToAll) : Console(yesToAll) {}
    StandardConsole(bool yesToAll, KeyInput& keys, TextOutput& output, TickClock& clock)
        : Console(yesToAll, keys, output, clock) {}

    using Console::message;
    void message(MessageId id, std::span<const FormatArg> args) override;
    void askFileName(std::string& name) override;

    static constexpr MessageId messageCount = kMessageCount;
    // The text of a message before its arguments are filled in; empty above 42.
    static std::string_view messageText(MessageId id) { return unqbz::messageText(id); }

private:
    size_t shownLength_ = 0;  // characters of the last message on the terminal's current row
};

}  // namespace unqbz
