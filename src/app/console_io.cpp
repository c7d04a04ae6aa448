/*
 * Connects the console's key, text and clock interfaces to the process's standard streams and the
 * platform tick. Key mode starts at the first read at the latest and lasts until endKeys or
 * destruction.
 */
#include "app/console_io.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace unqbz {

StandardKeyInput::StandardKeyInput() : eraseKey_(platform::terminalEraseKey()) {}

StandardKeyInput::~StandardKeyInput() = default;

void StandardKeyInput::beginKeys() {
    // A repeated call keeps the mode already held, so a single endKeys ends it.
    if (!mode_) mode_ = std::make_unique<platform::RawKeyMode>();
}

void StandardKeyInput::endKeys() { mode_.reset(); }

int StandardKeyInput::readKey() {
    beginKeys();
    int key = platform::readStdinByte();
    // The sign test keeps end of input (-1) from matching a negative eraseKey_.
    if (key >= 0 && (key == eraseKey_ || key == 127)) return 8;
    return key;
}

void StandardOutput::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StandardOutput::flush() { std::fflush(stdout); }

unsigned StandardOutput::terminalColumns() { return platform::stdoutTerminalColumns(); }

uint32_t MonotonicClock::nowMs() { return platform::tickMs(); }

}  // namespace unqbz
