// Work of confined agents: each task's own folders for its caged sessions, the record of the commits that
// hold such work until the user accepts them and of which confined agents' work a task's worktree holds,
// and the cage the project's commands run in on such work.

#include "FBEngine/EngineInternals.hpp"

#include "FBEngine/AddMissing.hpp"

#include "FBCore/OpenedFolder.hpp"
#include "FBGit/GitRepository.hpp"

#include <algorithm>
#include <optional>

namespace fb {
namespace {

/// Whether `commit`'s history holds `record`. A record whose commit is gone from the repository holds
/// nothing; where git cannot say, it is taken to hold it.
bool holds(const std::string& commit, const std::string& record, const GitPlace& place) {
    // Git answers with its exit status: 0 when the record is an ancestor of the commit or the
    // commit itself, 1 when it is not, and anything else when it could not tell.
    ProcessOutput answer =
        Git::run({"merge-base", "--is-ancestor", "--end-of-options", record, commit}, place);
    if (answer.status == 0 || answer.status == 1) return answer.ok();
    // Reached only when git gave no clear answer. If the recorded commit still exists, the doubt
    // counts as held, so the work stays marked as a confined agent's; if it is gone, it counts as
    // not held.
    return Git::run({"cat-file", "-e", "--end-of-options", record + "^{commit}"}, place).ok();
}

} // namespace

std::string Engine::taskHome(const UUID& task) const {
    return agentHome() + "/tasks/" + task.string();
}

void Engine::dropTaskHome(const UUID& task) {
    OpenedFolder::removeAt(taskHome(task));
}

// Only ever adds: the kinds already held stay in front and new ones follow. When nothing is new
// the list equals the held one, and setCaged returns without a write.
void Engine::markCaged(const UUID& task, const std::vector<AgentKind>& kinds) {
    auto held = cagedWork.find(task);
    std::vector<AgentKind> all = held == cagedWork.end() ? std::vector<AgentKind>{} : held->second;
    addMissing(all, kinds);
    setCaged(task, all);
}

// Replaces the task's whole list, and an empty list takes the mark away. Use markCaged to add to
// it.
void Engine::setCaged(const UUID& task, const std::vector<AgentKind>& kinds) {
    if (!tasks.contains(task)) return;
    auto held = cagedWork.find(task);
    // Leaves when nothing would change: an empty list for a task without a mark, or the same list
    // for a task with one.
    if (held == cagedWork.end() ? kinds.empty() : held->second == kinds) return;
    if (kinds.empty())
        cagedWork.erase(task);
    else
        cagedWork[task] = kinds;
    // Memory keeps it whether or not the store takes it: this service's commands run caged either way.
    try {
        store.saveCagedWork(task, kinds);
    } catch (const std::exception& error) {
        log("could not record the confined agents' work in task " + tasks.at(task).shortID() + ": " +
            error.what());
    }
}

// Keeps one record for each pair of project and commit, and merges further agents into it.
void Engine::recordConfined(const UUID& project, const std::string& commit,
                            const std::vector<AgentKind>& kinds) {
    if (kinds.empty() || commit.empty()) return;
    auto found =
        std::find_if(confinedCommits.begin(), confinedCommits.end(), [&](const ConfinedCommit& each) {
            return each.project == project && each.commit == commit;
        });
    if (found == confinedCommits.end()) {
        confinedCommits.push_back({project, commit, {}, false});
        // Looked up again because push_back may move the vector's storage and leave the old
        // iterator dangling.
        found = std::prev(confinedCommits.end());
    } else if (found->accepted) {
        // Acceptance is final: a commit the user has taken over is not turned back into confined
        // work by a later call.
        return;
    }
    std::size_t before = found->agents.size();
    addMissing(found->agents, kinds);
    // No agent was added, so the stored record is already up to date. A new record starts without
    // agents and so always gets past this check.
    if (found->agents.size() == before) return;
    try {
        store.save(*found);
    } catch (const std::exception& error) {
        log("could not record commit " + commit.substr(0, 8) + " as confined agents' work: " + error.what());
    }
}

// Returns copies, so a caller can use them away from the engine's thread while the engine's own
// list goes on changing.
std::vector<ConfinedCommit> Engine::unaccepted(const UUID& project) const {
    std::vector<ConfinedCommit> records;
    for (const ConfinedCommit& record : confinedCommits)
        if (record.project == project && !record.accepted) records.push_back(record);
    return records;
}

// Returns only the kinds that come on top of the known ones. With A known, a record of A alone is
// skipped without asking git; a record of A and B is looked up in the commits, and if one holds
// it, the result is just B.
std::vector<AgentKind> Engine::heldWork(const std::vector<ConfinedCommit>& records,
                                        const std::vector<std::string>& commits, const GitPlace& place,
                                        const std::vector<AgentKind>& known) {
    std::vector<AgentKind> kinds = known;
    for (const ConfinedCommit& record : records) {
        // A record of agents already known or found needs no question to git.
        bool adds = std::any_of(record.agents.begin(), record.agents.end(), [&](AgentKind kind) {
            return std::find(kinds.begin(), kinds.end(), kind) == kinds.end();
        });
        if (adds && std::any_of(commits.begin(), commits.end(), [&](const std::string& commit) {
                return holds(commit, record.commit, place);
            }))
            addMissing(kinds, record.agents);
    }
    // The list began as a copy of the known kinds and was only added to at the end, so cutting off
    // that many from the front leaves what was found.
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(known.size()));
    return kinds;
}

// Gathers everything from the engine's state before the wait, so the git work reads only this
// coroutine's own copies.
asio::awaitable<std::vector<AgentKind>> Engine::heldAt(UUID project, std::vector<std::string> commits,
                                                       std::vector<AgentKind> known) {
    std::vector<ConfinedCommit> records = unaccepted(project);
    auto found = projects.find(project);
    if (records.empty() || found == projects.end()) co_return std::vector<AgentKind>{};
    GitPlace repo(found->second.path);
    co_return co_await git.run([&] { return heldWork(records, commits, repo, known); });
}

// Catches up on tasks that were marked before their commits were recorded: the heads of the
// current branch and of those of past attempts are recorded under the task's kinds. It does
// nothing unless the store says this is still pending.
asio::awaitable<void> Engine::recordMarkedBranches() {
    try {
        if (!store.markedBranchesPending()) co_return;
    } catch (const std::exception&) {
        co_return;
    }
    // A copy, because the loop waits for git in each round and the engine's map may change
    // meanwhile. The task and project are looked up anew each time for the same reason, and those
    // that are gone are skipped.
    const std::map<UUID, std::vector<AgentKind>> marked = cagedWork;
    for (const auto& [id, kinds] : marked) {
        auto task = tasks.find(id);
        auto project = task == tasks.end() ? projects.end() : projects.find(task->second.projectID);
        if (project == projects.end()) continue;
        std::vector<std::string> branches = {task->second.branch};
        for (const PastAttempt& past : task->second.history)
            branches.push_back(past.branch);
        // Copied before the wait, after which the iterator may no longer be valid.
        const UUID projectID = project->first;
        GitPlace repo(project->second.path);
        std::vector<std::string> heads = co_await git.run([&] {
            std::vector<std::string> found;
            for (const std::string& branch : branches) {
                try {
                    if (!branch.empty()) found.push_back(Git::resolve("refs/heads/" + branch, repo));
                } catch (const std::exception&) {
                    // A branch that is gone holds nothing.
                }
            }
            return found;
        });
        for (const std::string& head : heads)
            recordConfined(projectID, head, kinds);
    }
    try {
        // Comes last, so a stop halfway leaves the work pending. Running it again does no harm,
        // since recordConfined adds no commit or agent twice.
        store.markedBranchesRecorded();
    } catch (const std::exception& error) {
        log("could not record that the marked tasks' branches are recorded: " + std::string(error.what()));
    }
}

// Takes the mark off the task first, so commandCage opens no cage for its later commands, and then
// accepts the commits behind its result. Without a result there is no history to accept.
asio::awaitable<void> Engine::acceptConfined(UUID id) {
    const TaskRecord* task = taskRecord(id);
    if (!task) co_return;
    setCaged(id, {});
    if (task->result) co_await acceptHistory(task->projectID, task->result->head);
}

// Accepts every recorded commit that the head's history holds. With records for A and C and a head
// built on A only, A becomes accepted and C stays open.
asio::awaitable<void> Engine::acceptHistory(UUID projectID, std::string head) {
    auto project = projects.find(projectID);
    if (project == projects.end()) co_return;
    std::vector<ConfinedCommit> records = unaccepted(projectID);
    GitPlace repo(project->second.path);
    std::vector<std::string> seen;
    try {
        seen = co_await git.run([&] {
            std::vector<std::string> held;
            for (const ConfinedCommit& record : records)
                if (holds(head, record.commit, repo)) held.push_back(record.commit);
            return held;
        });
    } catch (const std::exception& error) {
        // The acceptance stands; its commits stay recorded as confined agents' work.
        log("could not mark the accepted result " + head.substr(0, 8) + " as the user's: " + error.what());
    }
    // Goes through the live list rather than the copies made before the wait, as records may have
    // been added since. If git failed, seen is empty and nothing is marked.
    for (ConfinedCommit& record : confinedCommits) {
        if (record.project != projectID || record.accepted ||
            std::find(seen.begin(), seen.end(), record.commit) == seen.end())
            continue;
        // Set in memory before the write, so a failed save is logged and the acceptance still
        // holds while the service runs.
        record.accepted = true;
        try {
            store.save(record);
        } catch (const std::exception& error) {
            log("could not record commit " + record.commit.substr(0, 8) + " as accepted: " + error.what());
        }
    }
}

// Null means the task holds no confined work and its command needs no cage. A cage that cannot be
// opened throws instead, so the two cases cannot be confused.
asio::awaitable<std::shared_ptr<CommandCage>> Engine::commandCage(TaskRecord task, std::string directory) {
    auto caged = cagedWork.find(task.id);
    if (caged == cagedWork.end() || caged->second.empty()) co_return nullptr;
    CommandCage::Setup setup;
    // Each agent that worked on the task goes into the setup with its present settings, so one
    // cage covers them all.
    for (AgentKind kind : caged->second)
        setup.agents.emplace_back(kind, settings.config(kind));
    setup.directory = std::move(directory);
    setup.branch = task.branch;
    setup.home = taskHome(task.id);
    setup.dataDirectory = options.directory.string();
    co_return co_await CommandCage::open(std::move(setup));
}

asio::awaitable<ShellJob::Outcome> Engine::runCommand(UUID id, std::string command, std::string directory,
                                                      std::optional<std::string> logPath,
                                                      std::size_t tailLimit, double timeout) {
    // On work a confined agent wrote, the command runs in that agent's cage, never with the user's rights;
    // where no cage can be made it does not run.
    std::shared_ptr<CommandCage> cage;
    if (const TaskRecord* task = taskRecord(id)) {
        try {
            cage = co_await commandCage(*task, directory);
        } catch (const std::exception& error) {
            // The failure becomes an ordinary outcome with status 126, the shell's code for a
            // command that could not be executed, and the error's text takes the place of its
            // output.
            co_return ShellJob::Outcome{126, false, false, error.what()};
        }
    }
    auto job = CommandCage::job(cage, std::move(command), std::move(directory), logPath, tailLimit);
    // Lets the rest of the engine reach the job through the run while it is going.
    if (Run* run = runOf(id)) run->check = job;
    ShellJob::Outcome outcome = co_await job->run(timeout);
    // The run is looked up again because it may have ended during the wait. The comparison keeps a
    // newer run's job in place if one has been set since.
    if (Run* run = runOf(id); run && run->check == job) run->check.reset();
    if (cage) cage->close(outcome, logPath, tailLimit);
    co_return outcome;
}

} // namespace fb
