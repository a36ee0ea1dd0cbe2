#include "ProcessTree.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fb::ProcessTree {

namespace {

std::optional<pid_t> pidFromName(const std::string& name) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

/// Every process that /proc lists, with what its stat says.
std::vector<std::pair<pid_t, ProcessInfo>> processes() {
    std::vector<std::pair<pid_t, ProcessInfo>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        auto pid = pidFromName(it->path().filename().string());
        if (!pid) continue;
        if (auto process = info(*pid)) found.emplace_back(*pid, *process);
    }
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

} // namespace

std::optional<std::string> procFile(pid_t pid, std::string_view name, std::size_t limit) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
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

std::optional<ProcessInfo> info(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    try {
        stat.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt; // the process ended between the open and the read (ESRCH)
    }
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
    auto children = childrenByParent();
    std::vector<pid_t> stack{pid}, result;
    std::set<pid_t> seen{pid};
    while (!stack.empty()) {
        pid_t parent = stack.back();
        stack.pop_back();
        auto it = children.find(parent);
        if (it == children.end()) continue;
        for (pid_t child : it->second) {
            if (child <= 0 || !seen.insert(child).second) continue;
            result.push_back(child);
            stack.push_back(child);
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<pid_t> members(pid_t group) {
    std::vector<pid_t> found;
    if (group <= 1) return found;
    for (const auto& [pid, process] : processes())
        if (process.group == group) found.push_back(pid);
    return found;
}

std::vector<pid_t> carrying(std::string_view entry) {
    std::vector<pid_t> found;
    if (entry.empty()) return found;
    std::string whole = std::string(1, '\0') + std::string(entry) + '\0';
    pid_t self = ::getpid();
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        auto pid = pidFromName(it->path().filename().string());
        if (!pid || *pid == self) continue;
        auto environment = environmentOf(*pid);
        if (!environment) continue;
        if (!environment->ends_with('\0')) environment->push_back('\0');
        if ((std::string(1, '\0') + *environment).find(whole) != std::string::npos) found.push_back(*pid);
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

std::vector<pid_t> treeOf(pid_t pid) {
    std::vector<pid_t> targets{pid};
    auto below = descendants(pid);
    targets.insert(targets.end(), below.begin(), below.end());
    return targets;
}

} // namespace

void terminateMarked(pid_t pid, bool group, std::string_view entry, double grace) {
    std::vector<pid_t> targets;
    auto add = [&](pid_t found) {
        if (found <= 1 || std::find(targets.begin(), targets.end(), found) != targets.end()) return false;
        targets.push_back(found);
        return true;
    };
    if (pid > 1) {
        if (group) ::killpg(pid, SIGTERM);
        for (pid_t found : treeOf(pid))
            add(found);
        if (group)
            for (pid_t member : members(pid))
                add(member);
    }
    for (pid_t found : carrying(entry))
        add(found);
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
            for (pid_t found : carrying(entry))
                if (add(found)) {
                    ::kill(found, SIGTERM);
                    appeared = true;
                }
            nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
        if (!appeared && !anyAlive()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid > 1 && group) ::killpg(pid, SIGKILL);
    for (pid_t found : carrying(entry))
        add(found);
    for (pid_t target : targets)
        if (isAlive(target)) ::kill(target, SIGKILL);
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
