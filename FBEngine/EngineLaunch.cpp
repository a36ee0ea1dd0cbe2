// Launching a run: the branch and worktree of an attempt, the setup command, the merges of dependency
// and integration results, and the hand-over to the agent session.

#include "FBEngine/EngineInternals.hpp"

#include "FBEngine/AddMissing.hpp"

#include "FBCore/Slug.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"
#include "FBGit/GitLfs.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fb {

namespace {

constexpr double setupTimeout = 900;
constexpr std::size_t setupTailLimit = 12'000;
constexpr std::size_t listLimit = 2000;

/// A result to start from or merge: its head commit and the title of the task that made it.
struct ResultPair {
    std::string sha;
    std::string title;
};

/// The branches of every task, past attempts included: made by the engine, whatever prefix it had then.
Git::EngineBranches engineBranches(const std::map<UUID, TaskRecord>& tasks, const std::string& prefix) {
    Git::EngineBranches branches{prefix, {}};
    for (const auto& entry : tasks) {
        if (!entry.second.branch.empty()) branches.names.push_back(entry.second.branch);
        for (const PastAttempt& past : entry.second.history)
            if (!past.branch.empty()) branches.names.push_back(past.branch);
    }
    return branches;
}

/// The saved results of the tasks `ids`, in order; throws `missing` when one has none.
std::vector<ResultPair> resultsOf(const std::vector<UUID>& ids, const std::map<UUID, TaskRecord>& tasks,
                                  const char* missing) {
    std::vector<ResultPair> results;
    for (const UUID& id : ids) {
        auto found = tasks.find(id);
        if (found != tasks.end() && found->second.result)
            results.push_back({found->second.result->head, found->second.title});
    }
    if (results.size() < ids.size()) throw HostError(missing);
    return results;
}

/// The results an integration merges, in order.
std::vector<ResultPair> sourcesOf(const TaskRecord& task, const std::map<UUID, TaskRecord>& tasks) {
    return resultsOf(task.sources, tasks, "A task being combined was deleted or has no saved result.");
}

std::string pointersText(const std::vector<std::string>& files) {
    return "Git LFS files whose objects are not in this repository were left as pointers: " +
           TextBound::head(joined(files, ", "), listLimit) + ".";
}

} // namespace

bool Engine::isStarting(const UUID& task, const UUID& generation) const {
    auto found = tasks.find(task);
    return current(task, generation) && found != tasks.end() && found->second.state == TaskState::starting;
}

asio::awaitable<void> Engine::launch(UUID id, UUID generation) {
    if (!isStarting(id, generation)) co_return;
    auto task = tasks.find(id);
    if (task == tasks.end()) co_return;
    auto project = projects.find(task->second.projectID);
    if (project == projects.end()) co_return;
    Project repo = project->second;

    const bool fresh = task->second.worktree.empty();
    std::optional<std::string> failure;
    try {
        if (fresh) {
            Prepared prepared = co_await prepare(task->second, repo);
            if (auto found = tasks.find(id); found != tasks.end()) {
                TaskRecord record = found->second;
                record.worktree = prepared.path;
                record.branch = prepared.branch;
                record.baseSHA = prepared.base;
                save(std::move(record));
                // This worktree holds what its start holds, and nothing of an earlier attempt's.
                setCaged(id, prepared.confined);
                note(id,
                     "Worktree ready on " + prepared.branch + ", starting from " +
                         prepared.base.substr(0, 8) + ".",
                     ItemKind::system, ItemStatus::info, prepared.path);
                if (!prepared.pointers.empty())
                    note(id, pointersText(prepared.pointers), ItemKind::system, ItemStatus::info);
            }
            if (!isStarting(id, generation)) co_return;
            if (!repo.setupCommand.empty()) {
                co_await setup(id, repo.setupCommand, prepared.path);
                if (!isStarting(id, generation)) co_return;
            }
        }
        const TaskRecord record = tasks.at(id);
        std::error_code ignored;
        if (!std::filesystem::is_directory(record.worktree, ignored)) {
            throw HostError("The worktree at " + record.worktree +
                            " no longer exists. Retry the task to start again.");
        }
        if (!fresh) {
            // The worktree goes on, or is another's (a Mine seat's): what came into it meanwhile counts too.
            std::vector<AgentKind> held = co_await heldInWorktree(record, repo);
            if (!isStarting(id, generation)) co_return;
            markCaged(id, held);
        }
        if (record.kind == TaskKind::integration) {
            // From here on the worktree holds the results it combines.
            std::vector<std::string> heads;
            for (const ResultPair& source : sourcesOf(record, tasks))
                heads.push_back(source.sha);
            std::vector<AgentKind> held = co_await heldAt(record.projectID, heads);
            if (!isStarting(id, generation)) co_return;
            markCaged(id, held);
            std::vector<std::string> conflicts = co_await combine(record, held);
            if (!isStarting(id, generation)) co_return;
            if (conflicts.empty()) {
                co_await finalize(id, generation);
            } else {
                std::string text = "These results conflict in: " + joined(conflicts, ", ") +
                                   ". Resolve them in the worktree, then resume.";
                note(id, text, ItemKind::system, ItemStatus::failed);
                move(id, TaskState::attention, "", text);
            }
        } else {
            co_await openSession(id, generation);
            if (isStarting(id, generation)) co_await nextTurn(id, generation);
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // A failure of a run that was replaced meanwhile is no longer this run's to report.
    if (failure && current(id, generation)) co_await halt(id, TaskState::failed, *failure);
}

asio::awaitable<std::vector<AgentKind>> Engine::heldInWorktree(TaskRecord task, Project project) {
    std::vector<ConfinedCommit> records = unaccepted(task.projectID);
    if (records.empty()) co_return std::vector<AgentKind>{};
    Worktree worktree{project.path, task.worktree, task.branch};
    auto marked = cagedWork.find(task.id);
    std::vector<AgentKind> known = marked == cagedWork.end() ? std::vector<AgentKind>{} : marked->second;
    co_return co_await git.run([&] {
        try {
            return heldWork(records, {"HEAD"}, Git::enter(worktree), known);
        } catch (const std::exception&) {
            // A worktree git cannot enter keeps what it was known to hold: the run's own git steps refuse it
            // as well.
            return std::vector<AgentKind>{};
        }
    });
}

asio::awaitable<Engine::Prepared> Engine::prepare(TaskRecord task, Project project) {
    std::string tail = task.shortID().substr(0, 6);
    if (task.attempt != 1) tail += "-r" + std::to_string(task.attempt);
    std::string name = Slug::make(task.title, 28) + "-" + tail;
    if (task.group) {
        name = "mine-" + name;
        if (auto group = groups.find(*task.group); group != groups.end()) {
            for (const MineSeat& seat : group->second.seats) {
                if (seat.id == task.seat && seat.role == MineRole::miner) {
                    name = "mine-" + Slug::make(group->second.title, 20) + "-" + Slug::make(seat.name(), 10) +
                           "-" + tail;
                }
            }
        }
    }
    std::string branch = settings.branchPrefix + name;
    // Settings stored before relative roots were refused must not place worktrees by the service's folder.
    if (auto problem = settings.problem()) throw HostError(*problem);
    std::filesystem::path root = std::filesystem::path(expand(settings.worktreeRoot)).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    std::string path = (root / Slug::make(project.name, 40) / name).string();

    std::string base = task.baseRef.empty() ? "HEAD" : task.baseRef;
    std::vector<ResultPair> merges;
    if (task.kind == TaskKind::integration) {
        auto first = task.sources.empty() ? tasks.end() : tasks.find(task.sources.front());
        if (first == tasks.end() || !first->second.result)
            throw HostError("A task being combined was deleted.");
        base = first->second.result->base;
    } else if (!task.dependsOn.empty()) {
        merges = resultsOf(task.dependsOn, tasks, "A task this one depends on has no saved result.");
        base = merges.front().sha;
        merges.erase(merges.begin());
    }

    std::vector<Git::StartMerge> own;
    for (const ResultPair& merge : merges)
        own.push_back({merge.sha, "Combine: " + merge.title});
    std::string repo = project.path;
    Git::EngineBranches engines = engineBranches(tasks, settings.branchPrefix);
    // An integration tells its pointers once its sources are merged.
    bool tellsPointers = task.kind != TaskKind::integration;
    std::vector<ConfinedCommit> records = unaccepted(task.projectID);
    co_return co_await git.run(
        [&repo, &path, &branch, &base, &own, &engines, &records, tellsPointers]() -> Prepared {
            std::string start = Git::resolve(base, repo);
            // The name is this attempt's own: a start killed half-way left it, and this start takes it over.
            if (!Git::clearLeftover(repo, path, branch, start, own))
                throw HostError("Branch " + branch + " already exists.");
            // Whatever names it (a branch, a tag, an id, `~N`), a start whose history holds confined agents'
            // work the user has not accepted holds that work.
            std::vector<AgentKind> confined = heldWork(records, {start}, GitPlace(repo));
            // A start from a result (a dependency's, a Mine group's, or a branch of a task the user named) or
            // from confined work runs none of the programs the user's hooks would take from the checkout, and
            // git-lfs fetches nothing.
            Git::Origin origin = confined.empty() ? Git::originOf(repo, start, engines) : Git::Origin::agent;
            Git::addWorktree(repo, path, branch, start, origin);
            Worktree worktree{repo, path, branch};
            std::string head = start;
            for (const Git::StartMerge& merge : own) {
                MergeOutcome outcome = Git::merge(worktree, merge.commit, merge.message);
                if (auto* conflict = std::get_if<MergeOutcome::conflict>(&outcome.value)) {
                    // Leave nothing behind, so that a retry can use the same names.
                    Git::abortMerge(worktree);
                    try {
                        Git::removeWorktree(repo, path, true);
                    } catch (const std::exception&) {
                    }
                    try {
                        Git::deleteBranch(repo, branch);
                    } catch (const std::exception&) {
                    }
                    throw HostError("The results this task depends on conflict with each other in: " +
                                    joined(conflict->files, ", "));
                }
                head = std::get<MergeOutcome::merged>(outcome.value).head;
            }
            std::vector<std::string> pointers;
            if (tellsPointers && (origin == Git::Origin::agent || !own.empty()))
                pointers = Git::lfsPointers(worktree);
            // The results it merged hold theirs; what the start holds, the merges on it hold too.
            if (!own.empty()) addMissing(confined, heldWork(records, {head}, GitPlace(repo), confined));
            return Prepared{path, branch, head, std::move(pointers), std::move(confined)};
        });
}

asio::awaitable<void> Engine::setup(UUID id, std::string command, std::string worktree) {
    if (tasks.contains(id)) move(id, TaskState::starting, "Running setup");
    TimelineItem item = note(id, command, ItemKind::command, ItemStatus::running);
    auto started = std::chrono::steady_clock::now();
    ShellJob::Outcome outcome =
        co_await runCommand(id, command, worktree, std::nullopt, setupTailLimit, setupTimeout);

    bool ok = outcome.status == 0 && !outcome.timedOut && !outcome.cancelled;
    item.status = ok ? ItemStatus::ok : ItemStatus::failed;
    item.exitCode = outcome.status;
    item.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    item.detail = outcome.tail;
    add(std::move(item));

    if (outcome.cancelled) throw HostError("Setup was stopped.");
    if (outcome.timedOut) throw HostError("The setup command timed out.");
    if (!ok) throw HostError("The setup command failed (exit " + std::to_string(outcome.status) + ").");
}

asio::awaitable<std::vector<std::string>> Engine::combine(TaskRecord task, std::vector<AgentKind> held) {
    std::vector<ResultPair> sources = sourcesOf(task, tasks);
    auto project = projects.find(task.projectID);
    Worktree worktree{project == projects.end() ? "" : project->second.path, task.worktree, task.branch};

    std::vector<std::string> pointers;
    std::vector<ConfinedCommit> records = unaccepted(task.projectID);
    // The merges it makes and the confined agents' work each holds.
    std::vector<std::pair<std::string, std::vector<AgentKind>>> made;
    std::vector<std::string> conflicts = co_await git.run(
        [&worktree, &sources, &pointers, &records, &held, &made]() -> std::vector<std::string> {
            if (std::vector<std::string> open = Git::unresolved(worktree); !open.empty()) return open;
            // Records the user's resolution of an earlier conflict: the merge of the first source not yet in,
            // which stopped there; nothing else the Git folder holds is taken.
            GitPlace place = Git::enter(worktree);
            auto pending = std::find_if(sources.begin(), sources.end(), [&](const ResultPair& source) {
                return !Git::isAncestor(source.sha, "HEAD", place);
            });
            if (pending != sources.end())
                Git::finishMerge(worktree, pending->sha, "Fern Bright: resolve conflicts");
            else
                Git::snapshot(worktree, "Fern Bright: resolve conflicts");
            std::vector<std::string> heads, open;
            for (const ResultPair& source : sources) {
                if (Git::isAncestor(source.sha, "HEAD", place)) continue;
                MergeOutcome outcome = Git::merge(worktree, source.sha, "Combine: " + source.title);
                if (auto* conflict = std::get_if<MergeOutcome::conflict>(&outcome.value)) {
                    open = conflict->files;
                    break;
                }
                heads.push_back(std::get<MergeOutcome::merged>(outcome.value).head);
            }
            // Each merge holds what the one before it holds, and the last, once every source is in, what
            // the sources hold: git is asked only of the rest.
            std::vector<AgentKind> kinds;
            for (const std::string& head : heads) {
                if (open.empty() && &head == &heads.back()) addMissing(kinds, held);
                addMissing(kinds, heldWork(records, {head}, place, kinds));
                made.emplace_back(head, kinds);
            }
            if (!open.empty()) return open;
            pointers = Git::lfsPointers(worktree);
            return {};
        });
    for (const auto& [commit, kinds] : made)
        recordConfined(task.projectID, commit, kinds);
    if (!pointers.empty() && tasks.contains(task.id))
        note(task.id, pointersText(pointers), ItemKind::system, ItemStatus::info);
    co_return conflicts;
}

} // namespace fb
