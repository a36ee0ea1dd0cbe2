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
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace fb::test {

/// Shell commands that write a line naming the shell into `file` (appended with `append`): its process-id
/// namespace, its id as its /proc names it, and its start time. A command in a namespace of its own with a
/// /proc of its own (an agent's) knows only its id there; `outsideId` finds the id this process knows.
inline std::string writesOwnPid(const std::filesystem::path& file, bool append = false) {
    return "read -r pid rest </proc/self/stat; set -- ${rest##*) }; echo \"$(readlink /proc/self/ns/pid) "
           "$pid "
           "${20}\" " +
           std::string(append ? ">>" : ">") + " \"" + file.string() + "\"";
}

/// The process-id namespace and start time of a process as this process's /proc shows them; none once it is
/// gone.
inline std::optional<std::pair<std::string, std::string>> namespaceAndStart(const std::string& pid) {
    std::error_code error;
    auto ns = std::filesystem::read_symlink("/proc/" + pid + "/ns/pid", error);
    std::string stat;
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    auto close = stat.rfind(')');
    if (error || close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
    }
    return std::pair(ns.string(), field);
}

/// The id this process knows the process by that wrote `line` (`writesOwnPid`), found while it runs and then
/// remembered; 0 when it is not found.
inline pid_t outsideId(const std::string& line) {
    static std::mutex mutex;
    static std::map<std::string, pid_t> found;
    std::lock_guard guard(mutex);
    if (auto known = found.find(line); known != found.end()) return known->second;
    std::istringstream in(line);
    std::string ns, pid, start;
    if (!(in >> ns >> pid >> start)) return 0;
    auto named = [&](const std::string& candidate) {
        return namespaceAndStart(candidate) == std::pair(ns, start);
    };
    // Its /proc was this process's, else one of its namespace's own (its id there is the last of NSpid).
    pid_t outside = named(pid) ? std::atoi(pid.c_str()) : 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error); !outside && it != decltype(it)();
         ++it) {
        std::string candidate = it->path().filename();
        if (candidate.find_first_not_of("0123456789") != std::string::npos || !named(candidate)) continue;
        std::string status(
            (std::istreambuf_iterator<char>(std::ifstream("/proc/" + candidate + "/status").rdbuf())),
            std::istreambuf_iterator<char>());
        auto at = status.find("NSpid:");
        if (at == std::string::npos) continue;
        std::istringstream ids(status.substr(at + 6, status.find('\n', at) - at - 6));
        std::string last;
        for (std::string id; ids >> id;)
            last = id;
        if (last == pid) outside = std::atoi(candidate.c_str());
    }
    if (outside > 0) found[line] = outside;
    return outside;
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
