#pragma once
// Finding and ending a process with all its descendants, read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::ProcessTree {

/// What /proc/<pid>/stat tells about one process.
struct ProcessInfo {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    std::uint64_t cpuTicks = 0;   ///< user and system time used, in clock ticks
    std::uint64_t startTicks = 0; ///< clock ticks after boot
};

std::optional<ProcessInfo> info(pid_t pid);

/// At most the first `limit` bytes of /proc/<pid>/<name>, a file the kernel makes; none when the process
/// is gone or its owner may not read it.
std::optional<std::string> procFile(pid_t pid, std::string_view name, std::size_t limit);

/// A moment, as a process's start time counts it. Ids are given out again once they come round, which no
/// count tells (an id is used up also by a start the kernel refuses), so what started later is told by its
/// start time.
struct Epoch {
    bool known = false;
    std::uint64_t ticks = 0; ///< clock ticks after boot, as a process's start time counts them
};

/// Now, taken before starting a child, so that what the child starts can be told from older processes.
/// An epoch not taken (`known` false) stands for the beginning: every process is newer.
Epoch epoch();

/// The processes /proc lists whose start time is not before `since`; every process for an unknown epoch.
std::vector<pid_t> startedSince(const Epoch& since);

/// The direct children of `pid`, in ascending order.
std::vector<pid_t> children(pid_t pid);

/// Every descendant of `pid` (not `pid` itself), the last found first. Read from the children lists of
/// its threads and of theirs, so it costs what the tree holds, not what runs on the machine (where the
/// kernel keeps no such lists, from every process's parent).
std::vector<pid_t> descendants(pid_t pid);

/// The processes of the process group `group`, whatever their parents, among those started after `since`
/// (a member starts after its group's leader). Nothing is read when the group has no member.
std::vector<pid_t> members(pid_t group, const Epoch& since = {});

/// `pid` followed by every descendant of it.
std::vector<pid_t> tree(pid_t pid);

/// Looks whether `done` holds, at once and then every 20 ms, until it does or `grace` seconds have passed;
/// whether it held.
bool waitUntil(const std::function<bool()>& done, double grace);

/// SIGTERM to `pid` and its descendants, then SIGKILL to those still alive after `grace` seconds.
/// Ids of 1 or less are ignored. Blocks for up to the grace period.
void terminate(pid_t pid, double grace);

/// As `terminate`, and also every member of the process group `leader` leads, which finds what left
/// the tree (a daemonised grandchild) but not the group. A member that appears while the group ends
/// gets SIGKILL at the end without a grace.
void terminateGroup(pid_t leader, double grace);

/// The processes of this user but this one, started after `since`, whose environment holds `entry`
/// ("NAME=value") whole. One that cleared its environment, or does not let its owner read it, is not found.
std::vector<pid_t> carrying(std::string_view entry, const Epoch& since = {});

/// Those of `pids`, other than this process, whose environment holds `entry` ("NAME=value") whole; none for
/// an empty entry.
std::vector<pid_t> carryingAmong(const std::vector<pid_t>& pids, std::string_view entry);

/// An environment entry ("NAME=value") as it is looked for whole in environments, made once for many looks.
class WholeEntry {
public:
    explicit WholeEntry(std::string_view entry);
    /// Whether the environment of `pid` holds it.
    bool in(pid_t pid) const;

private:
    std::string text_; ///< "\0NAME=value\0"
};

/// A process as it was found: its id and its start time, which a later owner of the id does not share.
struct Found {
    pid_t pid = 0;
    std::uint64_t started = 0;
};

/// Those of `pids` above 1 that /proc still lists, each with its start time.
std::vector<Found> identified(const std::vector<pid_t>& pids);

/// The process found still runs: its id names it (not a later owner) and it has not exited.
bool alive(const Found& found);

/// `number` to the process found, never to a later owner of its id.
void signal(const Found& found, int number);

/// The id is at least 2, answers signal 0 and is not a zombie (an exited process nobody reaped yet).
bool isAlive(pid_t pid);

} // namespace fb::ProcessTree
