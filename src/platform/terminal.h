// The terminal: key input from standard input (one key at a time, without
// echo, the terminal's own settings back on every way out) and the width of
// standard output when it is a terminal.
#pragma once

namespace unqbz::platform {

bool stdinIsTerminal();

// The width in columns of the terminal standard output goes to (80 when the
// terminal does not tell), or 0 when standard output is no terminal.
unsigned stdoutTerminalColumns();

// While alive, a terminal on standard input delivers keys one by one without
// echo (signals such as Ctrl-C still work). Does nothing for other inputs or
// when another instance is already active.
class RawKeyMode {
public:
    RawKeyMode();
    ~RawKeyMode();
    RawKeyMode(const RawKeyMode&) = delete;
    RawKeyMode& operator=(const RawKeyMode&) = delete;

private:
    bool owner_ = false;
};

// The next byte of standard input, or -1 at its end (or on a read error).
int readStdinByte();

// The terminal's erase character, or -1 when standard input is no terminal.
int terminalEraseKey();

// Gives a terminal left in key mode its saved settings back. Async-signal-safe.
void restoreTerminalNow() noexcept;

// For a stop signal: the saved settings back while stopped, key mode again
// after continuing (only if it was active). Async-signal-safe.
void suspendKeyModeNow() noexcept;
void resumeKeyModeNow() noexcept;

}  // namespace unqbz::platform
