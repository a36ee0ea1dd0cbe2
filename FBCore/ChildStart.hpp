#pragma once
// The start of a child process: cloned and exec'd on one thread that lives as long as the process. A
// child's parent-death signal fires when the thread that started it ends, not its process; started from
// that thread, a child given a parent-death signal gets it exactly when the process ends, however it ends.
// A child may be started in a process-id namespace of its own, whose first process is a small init (not
// the program: the first process of a namespace takes no signal it has no handler for): a copy of this
// process that starts the program, then execs `fernbright-init` (found beside this program) so as to hold
// none of this process's memory, or stays where that cannot run. It passes the program the signals it is
// sent, reaps what the program left, and exits with the program's status; the kernel then ends everything
// left in the namespace. Where it has a /proc of its own, nothing mounted there reaches this process's mount
// namespace, while what is mounted or unmounted here later reaches it.

#include "NamespaceInit.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

namespace fb {

/// What the child is made of; everything is made before the start, as the child may only make system
/// calls until it execs.
struct ChildStart {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    /// Descriptors above 2 that become the child's 0, 1 and 2.
    int input = -1, output = -1, errors = -1;
    const char* directory = nullptr; ///< none: this process's current directory
    bool newSession = false;
    /// The signal the child gets when this process ends; 0: none, it outlives this process.
    int parentDeathSignal = 0;
    /// A cgroup's cgroup.procs, open for writing: the child joins that cgroup before it runs anything.
    int cgroup = -1;
    /// In a process-id namespace of its own (with a user namespace of its own where this process is not
    /// root), where the kernel lets this process make one. A `parentDeathSignal` then kills the init, which
    /// ends the namespace whole, whatever signal it names.
    bool ownNamespace = false;
    /// With `ownNamespace`: a mount namespace of its own too, where the init mounts the namespace's own /proc
    /// (so that a sandbox the child starts, bubblewrap, finds its namespace there). Where the kernel refuses
    /// that, the child starts without namespaces.
    bool ownProc = false;
    /// Where the program's wait status goes when it exits, for an init that stays after it while what it
    /// left runs (until asked to end it, `endNamespace`); -1: the init exits with the program.
    int status = -1;
};

struct ChildStarted {
    pid_t pid = -1;            ///< in a namespace of its own: its init's
    int error = 0;             ///< why it did not start: an errno of the child's set-up or of its exec
    bool ownNamespace = false; ///< started in a namespace of its own
};

/// Children are given this file-creation mask rather than this process's own: the user's, where this
/// process keeps a tighter one for its own files. Until it is set they inherit this process's.
void setChildFileMask(mode_t mask);

/// Starts the child with default signal dispositions, an empty signal mask and no descriptor but its
/// three standard ones. A child that could not exec has been reaped when this returns.
ChildStarted startChild(const ChildStart& start);

/// Waits for a child `startChild` started to exit and reaps it; the exit status as waitpid gives it.
int reapChild(pid_t pid);

/// Makes this process the one that adopts the orphans of what its children start (a child subreaper), so
/// that nothing they start leaves its tree while it runs; the adopted are reaped once they exit.
void adoptOrphans();

/// Whether this process adopts those orphans.
bool adoptsOrphans();

/// This process's children that it adopted rather than started: what a child left once its parents ended.
std::vector<pid_t> adoptedChildren();

} // namespace fb
