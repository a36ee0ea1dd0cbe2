#include "ChildEnd.hpp"

#include "ChildCgroup.hpp"
#include "ChildStart.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fb::ChildEnd {

using namespace ProcessTree;

namespace {

/// Looks after stopping what was found, until one finds nothing more (a process that forks faster than
/// it is found can take several).
constexpr int stopRounds = 20;
/// Between two such looks, looks at only what the stopped started and at this process's adopted orphans,
/// which cost what they hold, until one finds nothing more.
constexpr int quickRounds = 1000;

/// What /proc/<pid>/stat said of the processes one look reads, each read once.
class Stats {
public:
    const std::optional<ProcessInfo>& of(pid_t pid) {
        auto [at, fresh] = read.try_emplace(pid);
        if (fresh) at->second = info(pid);
        return at->second;
    }
    /// Those of `pids` above 1 that /proc still lists, each with its start time.
    std::vector<Found> identified(const std::vector<pid_t>& pids) {
        std::vector<Found> found;
        for (pid_t pid : pids)
            if (const auto& process = pid > 1 ? of(pid) : none) found.push_back({pid, process->startTicks});
        return found;
    }

private:
    static inline const std::optional<ProcessInfo> none;
    std::unordered_map<pid_t, std::optional<ProcessInfo>> read;
};

/// Of what started since `since`, where what a child left can be. Where this process adopts orphans, in its
/// own tree: what a child starts stays below it while its parents live, and is adopted by this process once
/// they end; so it is below the child, or below an orphan this process adopted. Elsewhere anywhere: every
/// process /proc lists.
std::vector<pid_t> leftSince(const Epoch& since, bool adopting, Stats& stats) {
    if (!adopting) return startedSince(since);
    std::vector<pid_t> found;
    for (pid_t orphan : adoptedChildren())
        for (pid_t pid : tree(orphan))
            if (const auto& process = stats.of(pid);
                process && (!since.known || process->startTicks >= since.ticks))
                found.push_back(pid);
    return found;
}

/// Those of `pids` in no child's cgroup: what is in one is found there.
std::vector<pid_t> outsideCgroups(std::vector<pid_t> pids) {
    if (pids.empty() || !ChildCgroup::home()) return pids;
    auto held = ChildCgroup::everyChildsMembers();
    std::sort(held.begin(), held.end());
    std::erase_if(pids, [&](pid_t pid) { return std::binary_search(held.begin(), held.end(), pid); });
    return pids;
}

/// Processes found, each once: a later owner of an id found is another process.
class FoundSet {
public:
    bool add(const Found& found) {
        if (found.pid <= 1 || !known.emplace(found.pid, found.started).second) return false;
        list.push_back(found);
        return true;
    }
    const std::vector<Found>& all() const { return list; }
    bool empty() const { return list.empty(); }
    /// Whether a process of this id was found (while it lives, no other takes its id).
    bool holds(pid_t pid) const {
        auto it = known.lower_bound({pid, 0});
        return it != known.end() && it->first == pid;
    }

private:
    std::vector<Found> list;
    std::set<std::pair<pid_t, std::uint64_t>> known;
};

} // namespace

// What carries the mark is looked for where the child can have left it: where this process adopts orphans,
// below the child and below the orphans it adopted, outside the children's cgroups (whose members are found
// there); elsewhere among every process. The child's cgroup, with those made below it, is frozen while its
// members are found and asked to end, so that none forks meanwhile, and killed whole after the grace.
void terminateMarked(pid_t pid, bool group, std::string_view entry, double grace, const Epoch& since) {
    const bool contained = !entry.empty() && ChildCgroup::exists(entry);
    const bool adopting = adoptsOrphans();
    const WholeEntry whole(entry);
    FoundSet targets, stopped;
    // Of what the child can have left, what carries the mark (but what is stopped already); and what is in
    // the child's cgroup, which holds also what cleared it (unless it was killed whole already).
    auto marked = [&](std::vector<pid_t> recent, bool withCgroup) {
        std::erase_if(recent, [&](pid_t pid) { return stopped.holds(pid); });
        auto found = entry.empty() ? std::vector<pid_t>{} : carryingAmong(outsideCgroups(recent), entry);
        if (withCgroup) {
            auto held = ChildCgroup::members(entry);
            found.insert(found.end(), held.begin(), held.end());
        }
        return found;
    };
    auto recentIf = [&](bool wanted, Stats& stats) {
        return wanted ? leftSince(since, adopting, stats) : std::vector<pid_t>{};
    };
    // The tree, the group and the marked, as they are now.
    auto look = [&](bool withCgroup) {
        Stats stats;
        auto recent = recentIf((pid > 1 && group) || !entry.empty(), stats);
        std::vector<pid_t> found;
        if (pid > 1) {
            found = tree(pid);
            // A group without members answers no signal: none of it is read.
            if (group && (::kill(-pid, 0) == 0 || errno != ESRCH))
                for (pid_t member : recent)
                    if (const auto& process = stats.of(member); process && process->group == pid)
                        found.push_back(member);
        }
        auto more = marked(std::move(recent), withCgroup);
        found.insert(found.end(), more.begin(), more.end());
        return stats.identified(found);
    };
    // A cgroup is frozen while its members are found and asked to end, so that none forks meanwhile; thawed,
    // they take the signal before anything else.
    if (contained) ChildCgroup::freeze(entry, true);
    // The leader is held unreaped: its group's id is its own.
    if (pid > 1 && group) ::killpg(pid, SIGTERM);
    for (const Found& found : look(true))
        targets.add(found);
    for (const Found& target : targets.all())
        signal(target, SIGTERM);
    if (contained) ChildCgroup::freeze(entry, false);
    auto anyAlive = [&] { return std::any_of(targets.all().begin(), targets.all().end(), alive); };
    if (targets.empty()) {
        ChildCgroup::remove(entry);
        return;
    }
    // What carries the mark may still be starting more (a shell's trap, a harness as it ends): each is
    // asked as it appears. The first look comes after a pause, by when most have ended.
    auto nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    waitUntil(
        [&] {
            bool appeared = false;
            if (std::chrono::steady_clock::now() >= nextLook) {
                Stats stats;
                for (const Found& found : stats.identified(marked(recentIf(!entry.empty(), stats), true)))
                    if (targets.add(found)) {
                        signal(found, SIGTERM);
                        appeared = true;
                    }
                nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            }
            return !appeared && !anyAlive();
        },
        grace);
    // The cgroup is killed whole, also what it forks meanwhile; the killed leave it within moments, and what
    // is looked for next is what is outside it.
    if (ChildCgroup::kill(entry))
        for (int wait = 0; wait < 200 && !ChildCgroup::members(entry).empty(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A stopped process starts nothing more (a fork under way is undone by the signal), so once a look
    // finds nothing that is not stopped, nothing is left to find; then all are killed. The children of the
    // stopped are looked at too, once each is stopped: one in the middle of its exec shows no environment
    // yet. Where this process adopts orphans, what a process that exited before it was stopped had started
    // is among its children.
    std::vector<Found> fresh; ///< stopped since the last look at their children
    auto stopAll = [&](const std::vector<Found>& found) {
        bool more = false;
        for (const Found& next : found)
            if (stopped.add(next)) {
                signal(next, SIGSTOP);
                fresh.push_back(next);
                more = true;
            }
        return more;
    };
    auto quickLook = [&] {
        std::vector<pid_t> found;
        for (const Found& held : std::exchange(fresh, {})) {
            auto below = children(held.pid);
            found.insert(found.end(), below.begin(), below.end());
        }
        if (!entry.empty() && adopting)
            for (pid_t child : adoptedChildren())
                if (!stopped.holds(child) && whole.in(child)) found.push_back(child);
        return identified(found);
    };
    std::vector<Found> left;
    for (const Found& target : targets.all())
        if (alive(target)) left.push_back(target);
    stopAll(left);
    for (int round = 0; round < stopRounds; ++round) {
        if (pid > 1 && group) ::killpg(pid, SIGSTOP);
        bool more = stopAll(look(false));
        for (int quick = 0; quick < quickRounds && stopAll(quickLook()); ++quick) {
        }
        if (!more) break;
    }
    if (pid > 1 && group) ::killpg(pid, SIGKILL);
    for (const Found& target : stopped.all())
        signal(target, SIGKILL);
    ChildCgroup::remove(entry);
}

} // namespace fb::ChildEnd
