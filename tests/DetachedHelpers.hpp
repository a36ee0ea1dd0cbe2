#pragma once
// Helpers a command leaves behind outside its tree, for the tests that check they end with their owner: in
// the background, in a session of their own, or in a tmux session.

#include "tests/Eventually.hpp"

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fb::test {

/// Shell commands that write a line naming the shell into `file` (appended with `append`): its process-id
/// namespace, its start time and its ids as its /proc names it (NSpid: from that /proc's namespace down to
/// its own). A command in a namespace of its own with a /proc of its own (an agent harness's) knows only its
/// id there; `outsideId` finds the id this process knows.
inline std::string writesOwnPid(const std::filesystem::path& file, bool append = false) {
    return "read -r pid rest </proc/self/stat; set -- ${rest##*) }; start=${20}; while read -r key ids; do [ "
           "\"$key\" = NSpid: ] && break; done </proc/self/status; echo \"$(readlink /proc/self/ns/pid) "
           "$start "
           "$ids\" " +
           std::string(append ? ">>" : ">") + " \"" + file.string() + "\"";
}

/// The process-id namespace of a process as this process's /proc shows it; empty once it is gone.
inline std::string namespaceOf(const std::string& pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + pid + "/ns/pid", error).string();
}

/// The start time and the last of the NSpid ids (its id in its own namespace) of a process as this
/// process's /proc shows them; empty once it is gone.
inline std::pair<std::string, std::string> startAndInnerId(const std::string& pid) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string start;
    for (int index = 3; index <= 22 && fields >> start; ++index) {
    }
    std::string inner;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("NSpid:")) continue;
        std::istringstream ids(line.substr(6));
        for (std::string id; ids >> id;)
            inner = id;
    }
    return {start, inner};
}

/// The id this process knows the process by that wrote `line` (`writesOwnPid`); 0 when it is not found. One
/// that read a /proc of its namespace's own is found while it runs, and then remembered.
inline pid_t outsideId(const std::string& line) {
    std::istringstream in(line);
    std::string ns, start;
    std::vector<std::string> ids;
    in >> ns >> start;
    for (std::string id; in >> id;)
        ids.push_back(id);
    if (ids.empty()) return 0;
    // Its /proc was this process's: its first id is this namespace's.
    if (ids.size() > 1 || ns == namespaceOf("self")) return std::atoi(ids.front().c_str());
    static std::mutex mutex;
    static std::map<std::string, pid_t> found;
    std::lock_guard guard(mutex);
    if (auto known = found.find(line); known != found.end()) return known->second;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error); it != decltype(it)(); ++it) {
        std::string candidate = it->path().filename();
        if (candidate.find_first_not_of("0123456789") != std::string::npos || namespaceOf(candidate) != ns ||
            startAndInnerId(candidate) != std::pair(start, ids.front()))
            continue;
        return found[line] = std::atoi(candidate.c_str());
    }
    return 0;
}

/// Whether the process that wrote `line` (`writesOwnPid`) still runs.
inline bool stillRuns(const std::string& line) {
    pid_t pid = outsideId(line);
    return pid > 0 && ::kill(pid, 0) == 0;
}

/// The id of the process whose line (`writesOwnPid`) is the first in `file`; 0 while there is none.
inline pid_t pidIn(const std::filesystem::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return outsideId(line);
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
    for (std::string line; std::getline(file, line);)
        if (pid_t pid = outsideId(line); pid > 0) found.insert(pid);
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
            pid = pidIn(pane);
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
