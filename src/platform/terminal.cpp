/*
 * Switches standard input between the terminal's own settings and key mode, and reads single bytes
 * from it. The constructor of RawKeyMode saves the settings, and its destructor or a signal
 * handler puts them back. Two atomic flags, active and suspended, tell those paths what is left to
 * do.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace unqbz::platform {

namespace {

// The settings to restore live where a signal handler can reach them; they are
// written only while no key mode is active.
struct termios savedSettings;
// Kept so that resumeKeyModeNow can reapply key mode without building the settings anew inside a
// signal handler.
struct termios keySettings;
std::atomic<bool> keyModeActive{false};
std::atomic<bool> keyModeSuspended{false};

}  // namespace

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

unsigned stdoutTerminalColumns() {
    if (isatty(STDOUT_FILENO) != 1) return 0;
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

RawKeyMode::RawKeyMode() {
    if (!stdinIsTerminal() || keyModeActive.load()) return;
    struct termios current;
    if (tcgetattr(STDIN_FILENO, &current) != 0) return;
    savedSettings = current;
    // Without ICANON a read need not wait for a whole line; VMIN 1 and VTIME 0 make it block until
    // one byte arrives.
    current.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    current.c_cc[VMIN] = 1;
    current.c_cc[VTIME] = 0;
    keySettings = current;
    // Set before the terminal changes, so that a signal arriving in between still restores it.
    keyModeActive.store(true);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &current) != 0) {
        keyModeActive.store(false);
        return;
    }
    owner_ = true;
}

RawKeyMode::~RawKeyMode() {
    if (owner_) restoreTerminalNow();
}

void restoreTerminalNow() noexcept {
    keyModeSuspended.store(false);
    // The exchange lets one caller restore; a later one finds false and leaves the terminal alone.
    if (keyModeActive.exchange(false)) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
}

void suspendKeyModeNow() noexcept {
    if (keyModeActive.exchange(false)) {
        keyModeSuspended.store(true);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    }
}

void resumeKeyModeNow() noexcept {
    // Does nothing unless a suspend came first and no restore has cleared the flag since.
    if (keyModeSuspended.exchange(false)) {
        keyModeActive.store(true);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &keySettings);
    }
}

int readStdinByte() {
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

int terminalEraseKey() {
    struct termios current;
    if (!stdinIsTerminal() || tcgetattr(STDIN_FILENO, &current) != 0) return -1;
    return current.c_cc[VERASE] == _POSIX_VDISABLE ? -1 : static_cast<unsigned char>(current.c_cc[VERASE]);
}

}  // namespace unqbz::platform
