#include "ProcessTree.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace fb::ProcessTree {

namespace {

std::optional<pid_t> pidFromName(std::string_view name) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

/// At most the first `limit` bytes of a file the kernel makes.
std::optional<std::string> kernelFile(const std::string& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[16384];
    while (text.size() < limit) {
        ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

/// The ids in a directory of /proc whose entries are named by them.
std::vector<pid_t> idsIn(const std::string& folder) {
    std::vector<pid_t> ids;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return ids;
    while (dirent* entry = ::readdir(directory))
        if (auto id = pidFromName(entry->d_name)) ids.push_back(*id);
    ::closedir(directory);
    return ids;
}

/// Every process that /proc lists, with what its stat says.
std::vector<std::pair<pid_t, ProcessInfo>> processes() {
    std::vector<std::pair<pid_t, ProcessInfo>> found;
    for (pid_t pid : idsIn("/proc"))
        if (auto process = info(pid)) found.emplace_back(pid, *process);
    return found;
}

/// The environment a process started with, as /proc shows it to its owner: entries ending in NUL. The
/// kernel keeps a program's arguments and environment together under a few MiB.
std::optional<std::string> environmentOf(pid_t pid) {
    return procFile(pid, "environ", std::size_t(8) << 20);
}

/// Direct children of every process, each list in ascending order.
std::map<pid_t, std::vector<pid_t>> childrenByParent() {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& [pid, process] : processes())
        children[process.parent].push_back(pid);
    for (auto& [_, list] : children)
        std::sort(list.begin(), list.end());
    return children;
}

/// Whether the kernel keeps each thread's list of children (/proc/<pid>/task/<tid>/children).
bool childListsKept() {
    static const bool kept =
        ::access(("/proc/self/task/" + std::to_string(::gettid()) + "/children").c_str(), R_OK) == 0;
    return kept;
}

/// The direct children of `pid` in ascending order, from its threads' lists (a child is listed under
/// the thread that started it). Each list is read in one go, as the kernel makes it at once.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    for (pid_t thread : idsIn(tasks)) {
        std::istringstream list(
            kernelFile(tasks + std::to_string(thread) + "/children", 1 << 20).value_or(""));
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    std::sort(children.begin(), children.end());
    return children;
}

/// The ids the kernel gives out: from 1 up to below the limit, then again from above the reserved ones.
constexpr pid_t reservedIds = 300;

pid_t nextId(pid_t id, pid_t limit) {
    return id + 1 >= limit ? reservedIds : id + 1;
}

/// How many starts after `since` its window of ids still holds all that started: the ids that can be given
/// out before one comes round, the kernel passing over those in use, counted as three for each task (its
/// own, its group's and its session's), where most tasks hold one.
std::uint64_t windowHolds(const Epoch& since) {
    std::int64_t free = std::int64_t(since.idLimit) - reservedIds - 3 * std::int64_t(since.tasks);
    return free > 0 ? std::uint64_t(free) : 0;
}

/// Clock ticks after boot, counted as a process's start time is (rounded down).
std::uint64_t ticksNow() {
    static const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::uint64_t(now.tv_sec) * std::uint64_t(perSecond) +
           std::uint64_t(now.tv_nsec) / (1'000'000'000 / std::uint64_t(perSecond));
}

/// Whether `id` names a process rather than one of its threads (which /proc answers for as well).
bool isProcess(pid_t id) {
    std::string status = procFile(id, "status", 1024).value_or("");
    auto line = status.find("\nTgid:");
    pid_t group = 0;
    return line != std::string::npos && std::istringstream(status.substr(line + 6, 16)) >> group &&
           group == id;
}

/// Up to this many ids given out since an epoch are looked up one by one; more, and /proc is listed.
constexpr std::uint64_t idsLookedUp = 1024;

} // namespace

Epoch epoch() {
    Epoch now;
    // First, so that whatever starts after this epoch has a start time not before it.
    now.ticks = ticksNow();
    // "processes <count>" in /proc/stat; "<running>/<tasks> <last id>" ends /proc/loadavg.
    std::string stat = kernelFile("/proc/stat", std::size_t(1) << 20).value_or("");
    auto line = stat.find("\nprocesses ");
    std::istringstream loadavg(kernelFile("/proc/loadavg", 256).value_or(""));
    std::string word;
    for (int field = 0; field < 3; ++field)
        loadavg >> word;
    char slash = 0;
    std::uint64_t running = 0;
    std::istringstream(kernelFile("/proc/sys/kernel/pid_max", 64).value_or("")) >> now.idLimit;
    if (line == std::string::npos || !(std::istringstream(stat.substr(line + 11, 32)) >> now.forks) ||
        !(loadavg >> running >> slash >> now.tasks >> now.lastPid) || slash != '/' ||
        now.idLimit <= reservedIds)
        return {};
    now.known = true;
    return now;
}

std::vector<pid_t> startedSince(const Epoch& since) {
    if (!since.known) return idsIn("/proc");
    Epoch now = epoch();
    std::vector<pid_t> found;
    if (!now.known || now.idLimit != since.idLimit || now.forks - since.forks >= windowHolds(since)) {
        for (pid_t id : idsIn("/proc"))
            if (auto process = info(id); process && process->startTicks >= since.ticks) found.push_back(id);
        return found;
    }
    // The ids given out since, in turn: few, unless much started meanwhile.
    std::uint64_t count = 0;
    for (pid_t id = since.lastPid; id != now.lastPid && count < idsLookedUp; ++count) {
        id = nextId(id, since.idLimit);
        if (isProcess(id)) found.push_back(id);
    }
    if (count < idsLookedUp) return found;
    found = idsIn("/proc");
    auto givenOutSince = [&](pid_t id) {
        return since.lastPid <= now.lastPid ? id > since.lastPid && id <= now.lastPid
                                            : id > since.lastPid || id <= now.lastPid;
    };
    std::erase_if(found, [&](pid_t id) { return !givenOutSince(id); });
    return found;
}

std::optional<std::string> procFile(pid_t pid, std::string_view name, std::size_t limit) {
    return kernelFile("/proc/" + std::to_string(pid) + "/" + std::string(name), limit);
}

std::optional<ProcessInfo> info(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Empty when the process ended between the open and the read (ESRCH).
    std::string stat = procFile(pid, "stat", 4096).value_or("");
    // The command name in parentheses may hold anything; the fields start after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    ProcessInfo result;
    fields >> result.state >> result.parent >> result.group;
    std::string skipped;
    for (int field = 6; field < 14 && fields; ++field)
        fields >> skipped; // session … cmajflt
    std::uint64_t user = 0, system = 0;
    fields >> user >> system;
    result.cpuTicks = user + system;
    for (int field = 16; field < 22 && fields; ++field)
        fields >> skipped; // cutime … itrealvalue
    fields >> result.startTicks;
    if (!fields) return std::nullopt;
    return result;
}

std::vector<pid_t> descendants(pid_t pid) {
    std::map<pid_t, std::vector<pid_t>> everyParents;
    if (!childListsKept()) everyParents = childrenByParent();
    auto childrenOfOne = [&](pid_t parent) {
        if (childListsKept()) return childrenOf(parent);
        auto it = everyParents.find(parent);
        return it == everyParents.end() ? std::vector<pid_t>{} : it->second;
    };
    std::vector<pid_t> stack{pid}, result;
    std::set<pid_t> seen{pid};
    while (!stack.empty()) {
        pid_t parent = stack.back();
        stack.pop_back();
        for (pid_t child : childrenOfOne(parent)) {
            if (child <= 0 || !seen.insert(child).second) continue;
            result.push_back(child);
            stack.push_back(child);
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<pid_t> members(pid_t group, const Epoch& since) {
    std::vector<pid_t> found;
    // A group without members answers no signal: there is nothing to look for.
    if (group <= 1 || (::kill(-group, 0) != 0 && errno == ESRCH)) return found;
    for (pid_t pid : startedSince(since))
        if (auto process = info(pid); process && process->group == group) found.push_back(pid);
    return found;
}

std::vector<pid_t> carrying(std::string_view entry, const Epoch& since) {
    std::vector<pid_t> found;
    if (entry.empty()) return found;
    std::string whole = std::string(1, '\0') + std::string(entry) + '\0';
    pid_t self = ::getpid();
    for (pid_t pid : startedSince(since)) {
        if (pid == self) continue;
        auto environment = environmentOf(pid);
        if (!environment) continue;
        if (!environment->ends_with('\0')) environment->push_back('\0');
        if ((std::string(1, '\0') + *environment).find(whole) != std::string::npos) found.push_back(pid);
    }
    return found;
}

bool isAlive(pid_t pid) {
    if (pid < 2 || ::kill(pid, 0) != 0) return false;
    auto process = info(pid);
    return !process || (process->state != 'Z' && process->state != 'X');
}

namespace {

/// SIGTERM to every target, SIGKILL to those still alive after `grace` seconds.
void end(const std::vector<pid_t>& targets, double grace) {
    for (pid_t target : targets)
        ::kill(target, SIGTERM);

    auto anyAlive = [&] { return std::any_of(targets.begin(), targets.end(), isAlive); };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    while (std::chrono::steady_clock::now() < deadline && anyAlive())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t target : targets)
        if (isAlive(target)) ::kill(target, SIGKILL);
}

/// Looks after stopping what was found, until one finds nothing more (a process that forks faster than
/// it is found can take several).
constexpr int stopRounds = 20;

std::vector<pid_t> treeOf(pid_t pid) {
    std::vector<pid_t> targets{pid};
    auto below = descendants(pid);
    targets.insert(targets.end(), below.begin(), below.end());
    return targets;
}

} // namespace

void terminateMarked(pid_t pid, bool group, std::string_view entry, double grace, const Epoch& since) {
    std::vector<pid_t> targets;
    auto add = [&](std::vector<pid_t>& into, pid_t found) {
        if (found <= 1 || std::find(into.begin(), into.end(), found) != into.end()) return false;
        into.push_back(found);
        return true;
    };
    // The tree, the group and what carries the mark, as they are now.
    auto look = [&] {
        std::vector<pid_t> found;
        if (pid > 1) {
            found = treeOf(pid);
            if (group) {
                auto inGroup = members(pid, since);
                found.insert(found.end(), inGroup.begin(), inGroup.end());
            }
        }
        auto marked = carrying(entry, since);
        found.insert(found.end(), marked.begin(), marked.end());
        return found;
    };
    if (pid > 1 && group) ::killpg(pid, SIGTERM);
    for (pid_t found : look())
        add(targets, found);
    for (pid_t target : targets)
        ::kill(target, SIGTERM);
    auto anyAlive = [&] { return std::any_of(targets.begin(), targets.end(), isAlive); };
    if (targets.empty()) return;
    // What carries the mark may still be starting more (a shell's trap, a harness as it ends): each is
    // asked as it appears.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    auto nextLook = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        bool appeared = false;
        if (std::chrono::steady_clock::now() >= nextLook) {
            for (pid_t found : carrying(entry, since))
                if (add(targets, found)) {
                    ::kill(found, SIGTERM);
                    appeared = true;
                }
            nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
        if (!appeared && !anyAlive()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A stopped process starts nothing more (a fork under way is undone by the signal), so once a look
    // finds nothing that is not stopped, nothing is left to find; then all are killed. The children of the
    // stopped are looked at too: one in the middle of its exec shows no environment yet.
    std::vector<pid_t> stopped;
    auto stop = [&](pid_t found) {
        if (!add(stopped, found)) return false;
        ::kill(found, SIGSTOP);
        return true;
    };
    for (pid_t target : targets)
        if (isAlive(target)) stop(target);
    for (int round = 0; round < stopRounds; ++round) {
        if (pid > 1 && group) ::killpg(pid, SIGSTOP);
        auto found = look();
        for (pid_t held : std::vector<pid_t>(stopped)) {
            auto below = descendants(held);
            found.insert(found.end(), below.begin(), below.end());
        }
        bool more = false;
        for (pid_t next : found)
            more = stop(next) || more;
        if (!more) break;
    }
    if (pid > 1 && group) ::killpg(pid, SIGKILL);
    for (pid_t target : stopped)
        ::kill(target, SIGKILL);
}

void terminate(pid_t pid, double grace) {
    if (pid <= 1) return;
    end(treeOf(pid), grace);
}

void terminateGroup(pid_t leader, double grace) {
    if (leader <= 1) return;
    // The group's signal reaches every member at once, also one forked while /proc is being read.
    ::killpg(leader, SIGTERM);
    std::vector<pid_t> targets = treeOf(leader);
    for (pid_t member : members(leader))
        if (std::find(targets.begin(), targets.end(), member) == targets.end()) targets.push_back(member);
    end(targets, grace);
    // A member started after the scan (by a trap of a member that was ending, say) is ended too.
    ::killpg(leader, SIGKILL);
}

} // namespace fb::ProcessTree
