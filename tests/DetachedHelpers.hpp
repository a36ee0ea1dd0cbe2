#pragma once
// Helpers a command leaves behind outside its tree, for the tests that check they end with their owner: in
// the background, in a session of their own, or in a tmux session.

#include "tests/Eventually.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fb::test {

/// Shell commands that write the shell's process id into `file` (appended with `append`) as this process
/// sees it: a command started in a namespace of its own knows its id there, but /proc (this process's)
/// names it by this process's.
inline std::string writesOwnPid(const std::filesystem::path& file, bool append = false) {
    return "read -r pid rest </proc/self/stat; echo $pid " + std::string(append ? ">>" : ">") + " \"" +
           file.string() + "\"";
}

/// A shell command that leaves two helpers that outlive it and leave its tree: one under nohup, one in a
/// session of its own. Each writes its pid into `pids`, and the command goes on once both did (in a
/// namespace of its own, what is left ends when the command does).
inline std::string detachesHelpers(const std::filesystem::path& pids) {
    std::string file = "\"" + pids.string() + "\"";
    std::string own = "( ( " + writesOwnPid(pids, true) + "; exec ";
    return "written=$(cat " + file + " 2>/dev/null | wc -l); " + own +
           "nohup sleep 300 >/dev/null 2>&1 ) &); " + own +
           "setsid sleep 300 >/dev/null 2>&1 ) &); until [ $(cat " + file +
           " 2>/dev/null | wc -l) -ge $((written + 2)) ]; do sleep 0.01; done";
}

/// A shell command that leaves a helper that ignores SIGTERM and starts another `setsid sleep` every 5 ms
/// (which ignore it too), each writing its pid into `pids`.
inline std::string spawnsIgnoringTerm(const std::filesystem::path& pids) {
    return "(trap '' TERM; while :; do ( " + writesOwnPid(pids, true) +
           "; exec setsid sleep 300 ) & sleep 0.005; done) >/dev/null 2>&1 &";
}

/// The pids written into `pids` so far.
inline std::set<pid_t> pidsIn(const std::filesystem::path& pids) {
    std::set<pid_t> found;
    std::ifstream file(pids);
    for (pid_t pid = 0; file >> pid;)
        found.insert(pid);
    return found;
}

/// The helpers' pids once `count` of them are written into `pids`; fewer when they never are.
inline std::set<pid_t> helpersIn(const std::filesystem::path& pids, std::size_t count,
                                 std::chrono::milliseconds limit) {
    std::set<pid_t> found;
    eventually(
        [&] {
            found = pidsIn(pids);
            return found.size() == count;
        },
        limit, std::chrono::milliseconds(20));
    return found;
}

/// Whether tmux can run here; the tests of tmux sessions skip without it.
inline bool tmuxRuns() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

/// A shell command that starts a tmux session `name` whose command writes its pid into `pane`, then sleeps.
inline std::string startsTmuxSession(const std::string& name, const std::filesystem::path& pane) {
    return "tmux new-session -d -s " + name + " '" + writesOwnPid(pane) + "; exec sleep 300'";
}

/// The pid a tmux session's command wrote into `pane`, once it is there; 0 when it never is.
inline pid_t paneIn(const std::filesystem::path& pane, std::chrono::milliseconds limit) {
    pid_t pid = 0;
    eventually(
        [&] {
            std::ifstream(pane) >> pid;
            return pid > 0;
        },
        limit, std::chrono::milliseconds(20));
    return pid;
}

/// The user's own tmux, with its sockets in `folder` (as TMUX_TMPDIR), started apart from any child of
/// this process, with a session "mine"; its server ends with the object.
class UsersTmux {
public:
    explicit UsersTmux(const std::filesystem::path& folder)
        : tmux("env -u TMUX TMUX_TMPDIR='" + folder.string() + "' tmux ") {
        std::filesystem::create_directories(folder);
        started = std::system((tmux + "new-session -d -s mine 'exec sleep 300'").c_str()) == 0;
    }
    ~UsersTmux() { [[maybe_unused]] int ignored = std::system((tmux + "kill-server 2>/dev/null").c_str()); }
    UsersTmux(const UsersTmux&) = delete;
    UsersTmux& operator=(const UsersTmux&) = delete;

    /// Whether its session still runs.
    bool runs() const { return std::system((tmux + "has-session -t mine 2>/dev/null").c_str()) == 0; }

    bool started = false;

private:
    std::string tmux;
};

} // namespace fb::test
