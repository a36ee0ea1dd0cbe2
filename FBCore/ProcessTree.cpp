#include "ProcessTree.hpp"

#include "ChildCgroup.hpp"
#include "Locked.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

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

/// The fields of a stat line from the third (the state) on, up to the 22nd (the start time): the command
/// name in parentheses before them may hold anything, so they start after the last ')'. Empty where the
/// line ends earlier.
std::vector<std::string_view> statFields(std::string_view stat) {
    constexpr std::size_t wanted = 20;
    std::vector<std::string_view> fields;
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    stat.remove_prefix(close + 1);
    fields.reserve(wanted);
    while (fields.size() < wanted) {
        auto begin = stat.find_first_not_of(' ');
        if (begin == std::string_view::npos) return {};
        auto end = std::min(stat.find(' ', begin), stat.size());
        fields.push_back(stat.substr(begin, end - begin));
        stat.remove_prefix(end);
    }
    return fields;
}

template <class Number> bool parsed(std::string_view text, Number& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

/// The start time of the process `name` names in /proc (open as `proc`), read from its stat alone; none when
/// it is gone.
std::optional<std::uint64_t> startTicksOf(int proc, const char* name) {
    char path[32];
    if (std::snprintf(path, sizeof path, "%s/stat", name) >= static_cast<int>(sizeof path))
        return std::nullopt;
    int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The start time comes well within the first kilobyte: the command name is at most 64 bytes.
    char text[1024];
    ssize_t count = ::read(fd, text, sizeof text);
    ::close(fd);
    auto fields =
        count > 0 ? statFields({text, static_cast<std::size_t>(count)}) : std::vector<std::string_view>{};
    std::uint64_t ticks = 0;
    if (fields.empty() || !parsed(fields.back(), ticks)) return std::nullopt;
    return ticks;
}

/// Clock ticks after boot, counted as a process's start time is (rounded down).
std::uint64_t ticksNow() {
    static const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::uint64_t(now.tv_sec) * std::uint64_t(perSecond) +
           std::uint64_t(now.tv_nsec) / (1'000'000'000 / std::uint64_t(perSecond));
}

} // namespace

Epoch epoch() {
    return {true, ticksNow()};
}

namespace {

/// A process as /proc last listed it: the number of its entry and its start time. The kernel drops the
/// entry of a process that exits, so a process that takes its id later is listed under another number:
/// an entry listed again under its number is the same process, and its start time need not be read again.
struct Listed {
    ino_t entry = 0;
    std::uint64_t started = 0;
};

/// What the last listing found, by id; each listing keeps only what it found.
Locked<std::unordered_map<pid_t, Listed>> lastListing;

} // namespace

std::vector<pid_t> startedSince(const Epoch& since) {
    if (!since.known) return idsIn("/proc");
    std::vector<pid_t> found;
    DIR* directory = ::opendir("/proc");
    if (!directory) return found;
    lastListing.withLock([&](std::unordered_map<pid_t, Listed>& known) {
        std::unordered_map<pid_t, Listed> listed;
        listed.reserve(known.size());
        while (dirent* entry = ::readdir(directory)) {
            auto id = pidFromName(entry->d_name);
            if (!id) continue;
            std::optional<std::uint64_t> started;
            if (auto seen = known.find(*id); seen != known.end() && seen->second.entry == entry->d_ino)
                started = seen->second.started;
            else
                started = startTicksOf(::dirfd(directory), entry->d_name);
            if (!started) continue;
            listed[*id] = {entry->d_ino, *started};
            if (*started >= since.ticks) found.push_back(*id);
        }
        known = std::move(listed);
    });
    ::closedir(directory);
    return found;
}

std::optional<std::string> procFile(pid_t pid, std::string_view name, std::size_t limit) {
    return kernelFile("/proc/" + std::to_string(pid) + "/" + std::string(name), limit);
}

std::optional<ProcessInfo> info(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Empty when the process ended between the open and the read (ESRCH).
    std::string stat = procFile(pid, "stat", 4096).value_or("");
    auto fields = statFields(stat);
    ProcessInfo result;
    std::uint64_t user = 0, system = 0;
    // Fields 3 (state), 4 (parent), 5 (group), 14 and 15 (user and system time), 22 (start time).
    if (fields.empty() || fields[0].size() != 1 || !parsed(fields[1], result.parent) ||
        !parsed(fields[2], result.group) || !parsed(fields[11], user) || !parsed(fields[12], system) ||
        !parsed(fields[19], result.startTicks))
        return std::nullopt;
    result.state = fields[0][0];
    result.cpuTicks = user + system;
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

namespace {

/// Those of `pids` in `group`; none without reading them where the group has no members (it answers no
/// signal).
std::vector<pid_t> inGroup(const std::vector<pid_t>& pids, pid_t group) {
    std::vector<pid_t> found;
    if (group <= 1 || (::kill(-group, 0) != 0 && errno == ESRCH)) return found;
    for (pid_t pid : pids)
        if (auto process = info(pid); process && process->group == group) found.push_back(pid);
    return found;
}

} // namespace

std::vector<pid_t> members(pid_t group, const Epoch& since) {
    if (group <= 1 || (::kill(-group, 0) != 0 && errno == ESRCH)) return {};
    return inGroup(startedSince(since), group);
}

namespace {

/// Whether the environment of `pid` holds `whole` ("\0NAME=value\0").
bool carries(pid_t pid, const std::string& whole) {
    auto environment = environmentOf(pid);
    if (!environment) return false;
    if (!environment->ends_with('\0')) environment->push_back('\0');
    return (std::string(1, '\0') + *environment).find(whole) != std::string::npos;
}

std::string wholeEntry(std::string_view entry) {
    return std::string(1, '\0') + std::string(entry) + '\0';
}

/// Those of `pids`, other than this process, whose environment holds `whole`.
std::vector<pid_t> carryingAmong(const std::vector<pid_t>& pids, const std::string& whole) {
    std::vector<pid_t> found;
    pid_t self = ::getpid();
    for (pid_t pid : pids)
        if (pid != self && carries(pid, whole)) found.push_back(pid);
    return found;
}

} // namespace

std::vector<pid_t> carrying(std::string_view entry, const Epoch& since) {
    if (entry.empty()) return {};
    return carryingAmong(startedSince(since), wholeEntry(entry));
}

bool isAlive(pid_t pid) {
    if (pid < 2 || ::kill(pid, 0) != 0) return false;
    auto process = info(pid);
    return !process || (process->state != 'Z' && process->state != 'X');
}

std::vector<pid_t> children(pid_t pid) {
    if (childListsKept()) return childrenOf(pid);
    auto every = childrenByParent();
    auto it = every.find(pid);
    return it == every.end() ? std::vector<pid_t>{} : it->second;
}

namespace {

/// A process as it was found: its id and its start time, which a later owner of the id does not share.
struct Found {
    pid_t pid = 0;
    std::uint64_t started = 0;
};

std::vector<Found> identified(const std::vector<pid_t>& pids) {
    std::vector<Found> found;
    for (pid_t pid : pids)
        if (auto process = pid > 1 ? info(pid) : std::nullopt) found.push_back({pid, process->startTicks});
    return found;
}

/// The process found still runs: its id names it (not a later owner) and it has not exited.
bool alive(const Found& found) {
    auto process = info(found.pid);
    return process && process->startTicks == found.started && process->state != 'Z' && process->state != 'X';
}

/// `number` to the process found, never to a later owner of its id: through a descriptor of the process
/// (pidfd), which names the one process it was opened on, checked to be the one found once open.
void signal(const Found& found, int number) {
    // Called directly: the C library's header declares them without C linkage.
    int process = static_cast<int>(::syscall(SYS_pidfd_open, found.pid, 0));
    if (process < 0) {
        // A kernel without them (before Linux 5.3): checked just before.
        if (errno == ENOSYS && alive(found)) ::kill(found.pid, number);
        return;
    }
    if (auto now = info(found.pid); now && now->startTicks == found.started)
        ::syscall(SYS_pidfd_send_signal, process, number, nullptr, 0);
    ::close(process);
}

/// SIGTERM to every target, SIGKILL to those still alive after `grace` seconds.
void end(const std::vector<Found>& targets, double grace) {
    for (const Found& target : targets)
        signal(target, SIGTERM);

    auto anyAlive = [&] { return std::any_of(targets.begin(), targets.end(), alive); };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    while (std::chrono::steady_clock::now() < deadline && anyAlive())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const Found& target : targets)
        if (alive(target)) signal(target, SIGKILL);
}

/// Looks after stopping what was found, until one finds nothing more (a process that forks faster than
/// it is found can take several).
constexpr int stopRounds = 20;
/// Between two such looks, looks at only what the stopped started and at this process's adopted orphans,
/// which cost what they hold, until one finds nothing more.
constexpr int quickRounds = 1000;

std::vector<pid_t> treeOf(pid_t pid) {
    std::vector<pid_t> targets{pid};
    auto below = descendants(pid);
    targets.insert(targets.end(), below.begin(), below.end());
    return targets;
}

/// Whether orphans of this process's descendants become its children (PR_SET_CHILD_SUBREAPER).
bool adoptsOrphans() {
    int adopts = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &adopts) == 0 && adopts != 0;
}

} // namespace

void terminateMarked(pid_t pid, bool group, std::string_view entry, double grace, const Epoch& since) {
    std::vector<Found> targets;
    auto add = [](std::vector<Found>& into, const Found& found) {
        if (found.pid <= 1 || std::any_of(into.begin(), into.end(), [&](const Found& known) {
                return known.pid == found.pid && known.started == found.started;
            }))
            return false;
        into.push_back(found);
        return true;
    };
    const std::string whole = wholeEntry(entry);
    // Of what started since the epoch, what carries the mark; and what is in the child's cgroup, which
    // holds also what cleared it.
    auto marked = [&](const std::vector<pid_t>& recent) {
        auto found = entry.empty() ? std::vector<pid_t>{} : carryingAmong(recent, whole);
        auto held = ChildCgroup::members(entry);
        found.insert(found.end(), held.begin(), held.end());
        return found;
    };
    // The tree, the group and the marked, as they are now, from one reading of /proc.
    auto look = [&] {
        auto recent = (pid > 1 && group) || !entry.empty() ? startedSince(since) : std::vector<pid_t>{};
        std::vector<pid_t> found;
        if (pid > 1) {
            found = treeOf(pid);
            if (group) {
                auto members = inGroup(recent, pid);
                found.insert(found.end(), members.begin(), members.end());
            }
        }
        auto more = marked(recent);
        found.insert(found.end(), more.begin(), more.end());
        return identified(found);
    };
    if (pid > 1 && group) ::killpg(pid, SIGTERM);
    for (const Found& found : look())
        add(targets, found);
    for (const Found& target : targets)
        signal(target, SIGTERM);
    auto anyAlive = [&] { return std::any_of(targets.begin(), targets.end(), alive); };
    if (targets.empty()) {
        ChildCgroup::remove(entry);
        return;
    }
    // What carries the mark may still be starting more (a shell's trap, a harness as it ends): each is
    // asked as it appears.
    // A look reads every process's start time: the first comes after a pause, by when most have ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    auto nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < deadline) {
        bool appeared = false;
        if (std::chrono::steady_clock::now() >= nextLook) {
            for (const Found& found :
                 identified(marked(entry.empty() ? std::vector<pid_t>{} : startedSince(since))))
                if (add(targets, found)) {
                    signal(found, SIGTERM);
                    appeared = true;
                }
            nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
        if (!appeared && !anyAlive()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The cgroup's members are killed at once, also what they fork meanwhile.
    bool killedWhole = ChildCgroup::kill(entry);
    // A stopped process starts nothing more (a fork under way is undone by the signal), so once a look
    // finds nothing that is not stopped, nothing is left to find; then all are killed. The children of the
    // stopped are looked at too: one in the middle of its exec shows no environment yet. Where this process
    // adopts orphans, what a process that exited before it was stopped had started is among its children.
    std::vector<Found> stopped;
    auto stopAll = [&](const std::vector<Found>& found) {
        bool more = false;
        for (const Found& next : found)
            if (add(stopped, next)) {
                signal(next, SIGSTOP);
                more = true;
            }
        return more;
    };
    auto quickLook = [&] {
        std::vector<pid_t> found;
        for (const Found& held : std::vector<Found>(stopped)) {
            auto below = descendants(held.pid);
            found.insert(found.end(), below.begin(), below.end());
        }
        if (!entry.empty() && adoptsOrphans())
            for (pid_t child : children(::getpid()))
                if (carries(child, whole)) found.push_back(child);
        return identified(found);
    };
    std::vector<Found> left;
    for (const Found& target : targets)
        if (alive(target)) left.push_back(target);
    stopAll(left);
    for (int round = 0; round < stopRounds; ++round) {
        if (pid > 1 && group) ::killpg(pid, SIGSTOP);
        bool more = stopAll(look());
        for (int quick = 0; quick < quickRounds && stopAll(quickLook()); ++quick) {
        }
        if (!more) break;
    }
    if (pid > 1 && group) ::killpg(pid, SIGKILL);
    for (const Found& target : stopped)
        signal(target, SIGKILL);
    // The killed leave the cgroup within moments.
    for (int wait = 0; killedWhole && wait < 200 && !ChildCgroup::members(entry).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ChildCgroup::remove(entry);
}

void terminate(pid_t pid, double grace) {
    if (pid <= 1) return;
    end(identified(treeOf(pid)), grace);
}

void terminateGroup(pid_t leader, double grace) {
    if (leader <= 1) return;
    // The group's signal reaches every member at once, also one forked while /proc is being read.
    ::killpg(leader, SIGTERM);
    std::vector<pid_t> targets = treeOf(leader);
    for (pid_t member : members(leader))
        if (std::find(targets.begin(), targets.end(), member) == targets.end()) targets.push_back(member);
    end(identified(targets), grace);
    // A member started after the scan (by a trap of a member that was ending, say) is ended too.
    ::killpg(leader, SIGKILL);
}

} // namespace fb::ProcessTree
