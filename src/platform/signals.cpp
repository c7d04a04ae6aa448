#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/secret_memory.h"
#include "platform/terminal.h"

namespace unqbz::platform {

namespace {

constexpr char interruptNotice[] = "\nInterrupted by the user: unqbz stops here, files may be incomplete.\n";
constexpr char faultNotice[] =
    "\nunqbz has met an internal fault and stops at once. Files being written may be\n"
    "incomplete. Please report the command line and, if you can, the archive.\n";

std::atomic<void (*)() noexcept> signalCleanup{nullptr};

void writeAll(const char* text, size_t length) noexcept {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

extern "C" void onSignal(int sig) {
    restoreTerminalNow();
    scrubRegisteredSecrets();
    if (auto cleanup = signalCleanup.load()) cleanup();
    if (sig == SIGINT) writeAll(interruptNotice, sizeof interruptNotice - 1);
    else writeAll(faultNotice, sizeof faultNotice - 1);
    _exit(255);
}

// SIGPIPE (output into a closed pipe), SIGXFSZ and SIGXCPU (a file size or
// processor time limit reached) can end an extraction half-way as well.
constexpr int passedOnSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGTSTP};

void setHandler(int sig, void (*handler)(int)) noexcept {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Signals whose default action (end or stop) is kept: the terminal gets its
// settings back, the cleanup step runs for a signal that ends the program, the
// signal is raised again with its default action, and a stopped program takes
// key mode up again once continued.
extern "C" void onPassedOnSignal(int sig) {
    int savedErrno = errno;
    suspendKeyModeNow();
    // Every one of them but a stop ends the process (SIGQUIT with a core
    // file): the secrets go first, then the pending temporary.
    if (sig != SIGTSTP) {
        scrubRegisteredSecrets();
        if (auto cleanup = signalCleanup.load()) cleanup();
    }
    setHandler(sig, SIG_DFL);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ends or stops the process here
    setHandler(sig, onPassedOnSignal);
    resumeKeyModeNow();
    errno = savedErrno;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGSEGV, SIGFPE, SIGILL, SIGABRT}) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGINT, SIGSEGV, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
    for (int sig : passedOnSignals) {
        struct sigaction previous;
        // A signal ignored by whoever started the program stays ignored.
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) setHandler(sig, onPassedOnSignal);
    }
}

void setSignalCleanup(void (*cleanup)() noexcept) { signalCleanup.store(cleanup); }

AsyncSignalBlock::AsyncSignalBlock() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGXCPU}) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

AsyncSignalBlock::~AsyncSignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace unqbz::platform
