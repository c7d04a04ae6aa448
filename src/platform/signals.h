// Fatal signals: restore the terminal, overwrite the covered secrets, write a
// fixed notice, end with status 255.
#pragma once

#include <signal.h>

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

// While alive, the calling thread does not take the asynchronous signals
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGXCPU). Threads started
// meanwhile inherit that mask and keep it, so those signals, and with them
// the handlers above, reach only the threads that never blocked them: the
// program's main thread, as in a run without worker threads. Faults (SIGSEGV
// and the like) still reach the thread that caused them.
class AsyncSignalBlock {
public:
    AsyncSignalBlock() noexcept;
    ~AsyncSignalBlock();
    AsyncSignalBlock(const AsyncSignalBlock&) = delete;
    AsyncSignalBlock& operator=(const AsyncSignalBlock&) = delete;

private:
    sigset_t previous_;
};

}  // namespace unqbz::platform
