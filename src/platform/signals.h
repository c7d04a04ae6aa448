// Fatal signals: restore the terminal, overwrite the covered secrets, write a
// fixed notice, end with status 255.
#pragma once

namespace unqbz::platform {

// Installs the handlers for SIGINT and for SIGSEGV, SIGFPE, SIGILL, SIGABRT,
// and for SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU and SIGTSTP,
// which keep their default action but give the terminal its settings back
// first (and key mode again after a stop).
void installSignalHandlers();

// An extra step every handler of a signal that ends the program runs first
// (for instance removing a half-written temporary file). It must be
// async-signal-safe. nullptr clears it.
void setSignalCleanup(void (*cleanup)() noexcept);

}  // namespace unqbz::platform
