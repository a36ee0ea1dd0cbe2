#pragma once
// What the first process of a child's process-id namespace does once the program runs, in one place for
// the two that run it: the `fernbright-init` program the init execs, and the init itself where that
// program cannot be run. Header only and system calls only: the init is a copy of a process whose other
// threads may have held locks, and the program links no library of ours.

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fb {

/// The signal that asks a namespace's init to end everything in it: SIGTERM to all but itself. It exits
/// once the program has exited (where it stays after it, once nothing is left).
inline int namespaceEndSignal() {
    return SIGRTMAX;
}

/// A child's wait status as its code: its exit code, or the number of the signal that ended it. A wait that
/// reaps gives no other status; should one come, 127 (as a shell's "could not run") keeps the code an exit
/// status can carry, which the init exits with, and never reads as success.
inline int terminationStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 127;
}

/// The signals the init passes on to the program: the ones the engine sends it and those a terminal would.
inline bool passedOnToProgram(int number) {
    switch (number) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGWINCH:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return true;
    default:
        return false;
    }
}

/// The init's life once `program` runs: every signal blocked and taken in turn; what exits is reaped; the
/// signals above go on to the program; the end signal sends SIGTERM to all else. It exits with the
/// program's code (the first process of a namespace cannot die by the program's signal, so a signal's
/// number is its code), or, given `status` (a descriptor the program's wait status is written to), stays
/// after the program until nothing is left.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) inline void waitAsInit(pid_t program,
                                                                                         int status) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    int programStatus = -1;
    for (;;) {
        siginfo_t info{};
        int number = ::sigwaitinfo(&all, &info);
        if (number == SIGCHLD) {
            for (;;) {
                int raw = 0;
                pid_t reaped = ::waitpid(-1, &raw, WNOHANG);
                if (reaped == program) {
                    programStatus = raw;
                    if (status < 0) ::_exit(terminationStatus(raw));
                    [[maybe_unused]] auto told = ::write(status, &raw, sizeof raw);
                    ::close(status);
                }
                if (reaped > 0) continue;
                if (reaped < 0 && errno == ECHILD && programStatus >= 0)
                    ::_exit(terminationStatus(programStatus));
                break;
            }
        } else if (number == namespaceEndSignal()) {
            ::kill(-1, SIGTERM);
        } else if (number > 0 && passedOnToProgram(number) && programStatus < 0) {
            ::kill(program, number);
        }
    }
}

} // namespace fb
