#include "ProcessTree.hpp"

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
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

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

std::vector<pid_t> members(pid_t group, const Epoch& since) {
    // A group without members answers no signal: nothing is read.
    std::vector<pid_t> found;
    if (group <= 1 || (::kill(-group, 0) != 0 && errno == ESRCH)) return found;
    for (pid_t pid : startedSince(since))
        if (auto process = info(pid); process && process->group == group) found.push_back(pid);
    return found;
}

WholeEntry::WholeEntry(std::string_view entry) : text_(std::string(1, '\0') + std::string(entry) + '\0') {}

bool WholeEntry::in(pid_t pid) const {
    auto environment = environmentOf(pid);
    if (!environment) return false;
    if (!environment->ends_with('\0')) environment->push_back('\0');
    // The first entry has no NUL before it.
    return environment->starts_with(std::string_view(text_).substr(1)) ||
           environment->find(text_) != std::string::npos;
}

std::vector<pid_t> carryingAmong(const std::vector<pid_t>& pids, std::string_view entry) {
    std::vector<pid_t> found;
    if (entry.empty()) return found;
    const WholeEntry whole(entry);
    pid_t self = ::getpid();
    for (pid_t pid : pids)
        if (pid != self && whole.in(pid)) found.push_back(pid);
    return found;
}

std::vector<pid_t> carrying(std::string_view entry, const Epoch& since) {
    if (entry.empty()) return {};
    return carryingAmong(startedSince(since), entry);
}

bool isAlive(pid_t pid) {
    if (pid < 2 || ::kill(pid, 0) != 0) return false;
    auto process = info(pid);
    // Unreadable, it is alive only while it still answers: it may have been reaped between the two looks.
    if (!process) return ::kill(pid, 0) == 0;
    return process->state != 'Z' && process->state != 'X';
}

std::vector<pid_t> children(pid_t pid) {
    if (childListsKept()) return childrenOf(pid);
    auto every = childrenByParent();
    auto it = every.find(pid);
    return it == every.end() ? std::vector<pid_t>{} : it->second;
}

std::vector<Found> identified(const std::vector<pid_t>& pids) {
    std::vector<Found> found;
    for (pid_t pid : pids)
        if (auto process = pid > 1 ? info(pid) : std::nullopt) found.push_back({pid, process->startTicks});
    return found;
}

bool alive(const Found& found) {
    auto process = info(found.pid);
    return process && process->startTicks == found.started && process->state != 'Z' && process->state != 'X';
}

// Through a descriptor of the process (pidfd), which names the one process it was opened on, checked to be
// the one found once open. Where no descriptor is given (a kernel without them, a filter that refuses them),
// checked just before.
void signal(const Found& found, int number) {
    // Called directly: the C library's header declares them without C linkage.
    int process = static_cast<int>(::syscall(SYS_pidfd_open, found.pid, 0));
    if (process < 0) {
        if (errno != ESRCH && alive(found)) ::kill(found.pid, number);
        return;
    }
    if (auto now = info(found.pid); now && now->startTicks == found.started)
        ::syscall(SYS_pidfd_send_signal, process, number, nullptr, 0);
    ::close(process);
}

bool waitUntil(const std::function<bool()>& done, double grace) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<pid_t> tree(pid_t pid) {
    std::vector<pid_t> targets{pid};
    auto below = descendants(pid);
    targets.insert(targets.end(), below.begin(), below.end());
    return targets;
}

namespace {

/// `number` to the process group `group` through its member found, while that is still the one found and in
/// the group: by a descriptor of the member where the kernel signals a group through one (Linux 6.9), else
/// checked just before. Whether it was sent.
bool signalGroup(const Found& member, pid_t group, int number) {
    // PIDFD_SIGNAL_PROCESS_GROUP, which the C library's headers may not have yet.
    constexpr unsigned processGroup = 1U << 2;
    auto isIt = [&] {
        auto now = info(member.pid);
        return now && now->startTicks == member.started && now->group == group;
    };
    int process = static_cast<int>(::syscall(SYS_pidfd_open, member.pid, 0));
    if (process >= 0) {
        long sent = isIt() ? ::syscall(SYS_pidfd_send_signal, process, number, nullptr, processGroup) : -1;
        ::close(process);
        if (sent == 0) return true;
        // The kernel takes the descriptor's process for the group's leader (ESRCH once the leader is gone),
        // one that does not know the flag refuses it (EINVAL), a filter may refuse the call: the group is
        // then signalled by its id, which a live member checked just before still holds.
    } else if (errno == ESRCH) {
        return false;
    }
    return isIt() && ::killpg(group, number) == 0;
}

/// SIGTERM to every target, SIGKILL to those still alive after `grace` seconds.
void end(const std::vector<Found>& targets, double grace) {
    for (const Found& target : targets)
        signal(target, SIGTERM);

    waitUntil([&] { return std::none_of(targets.begin(), targets.end(), alive); }, grace);
    for (const Found& target : targets)
        if (alive(target)) signal(target, SIGKILL);
}

} // namespace

void terminate(pid_t pid, double grace) {
    if (pid <= 1) return;
    end(identified(tree(pid)), grace);
}

void terminateGroup(pid_t leader, double grace) {
    if (leader <= 1) return;
    // The group's signal reaches every member at once, also one forked while /proc is being read. It goes
    // through a member found, so it never reaches a later group of the id.
    auto signalMembers = [leader](int number) {
        for (const Found& member : identified(members(leader)))
            if (signalGroup(member, leader, number)) return;
    };
    signalMembers(SIGTERM);
    std::vector<pid_t> targets = tree(leader);
    for (pid_t member : members(leader))
        if (std::find(targets.begin(), targets.end(), member) == targets.end()) targets.push_back(member);
    end(identified(targets), grace);
    // A member started after the scan (by a trap of a member that was ending, say) is ended too.
    signalMembers(SIGKILL);
}

} // namespace fb::ProcessTree
