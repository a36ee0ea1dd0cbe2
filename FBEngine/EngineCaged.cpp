// Work of confined agents: each task's own folders for its caged sessions, the record of which confined
// agents' work a task's worktree holds, and the cage the project's commands run in on such work.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/OpenedFolder.hpp"

#include <algorithm>
#include <optional>

namespace fb {
namespace {

void addMissing(std::vector<AgentKind>& to, const std::vector<AgentKind>& from) {
    for (AgentKind kind : from)
        if (std::find(to.begin(), to.end(), kind) == to.end()) to.push_back(kind);
}

std::string_view branchName(std::string_view ref) {
    constexpr std::string_view heads = "refs/heads/";
    return ref.starts_with(heads) ? ref.substr(heads.size()) : ref;
}

} // namespace

std::string Engine::taskHome(const UUID& task) const {
    return agentHome() + "/tasks/" + task.string();
}

void Engine::dropTaskHome(const UUID& task) {
    OpenedFolder::removeAt(taskHome(task));
}

void Engine::markCaged(const UUID& task, const std::vector<AgentKind>& kinds) {
    if (!tasks.contains(task) || kinds.empty()) return;
    std::vector<AgentKind>& held = cagedWork[task];
    std::size_t before = held.size();
    addMissing(held, kinds);
    if (held.size() == before) return;
    // Memory keeps it whether or not the store takes it: this service's commands run caged either way.
    try {
        store.saveCagedWork(task, held);
    } catch (const std::exception& error) {
        log("could not record the confined agents' work in task " + tasks.at(task).shortID() + ": " +
            error.what());
    }
}

std::vector<AgentKind> Engine::cagedIn(const std::vector<UUID>& ids) const {
    std::vector<AgentKind> kinds;
    for (const UUID& id : ids)
        if (auto found = cagedWork.find(id); found != cagedWork.end()) addMissing(kinds, found->second);
    return kinds;
}

std::vector<AgentKind> Engine::cagedStart(const TaskRecord& task, const std::string& start) const {
    std::vector<AgentKind> kinds = cagedIn(task.dependsOn);
    // A seat starts from its group's branch, which holds what the group's seats did.
    if (task.group)
        if (auto group = groups.find(*task.group); group != groups.end())
            addMissing(kinds, cagedIn(group->second.taskIDs()));
    // A start the user named: a task's result, or a branch an attempt of a task worked on.
    std::string_view named = branchName(task.baseRef);
    for (const auto& [id, other] : tasks) {
        auto caged = cagedWork.find(id);
        if (id == task.id || other.projectID != task.projectID || caged == cagedWork.end()) continue;
        bool at = !start.empty() && other.result && other.result->head == start;
        bool branch =
            !named.empty() && (other.branch == named ||
                               std::any_of(other.history.begin(), other.history.end(),
                                           [&](const PastAttempt& past) { return past.branch == named; }));
        if (at || branch) addMissing(kinds, caged->second);
    }
    return kinds;
}

asio::awaitable<std::shared_ptr<CommandCage>> Engine::commandCage(TaskRecord task, std::string directory) {
    auto caged = cagedWork.find(task.id);
    if (caged == cagedWork.end() || caged->second.empty()) co_return nullptr;
    CommandCage::Setup setup;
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
            co_return ShellJob::Outcome{126, false, false, error.what()};
        }
    }
    auto job = CommandCage::job(cage, std::move(command), std::move(directory), logPath, tailLimit);
    if (Run* run = runOf(id)) run->check = job;
    ShellJob::Outcome outcome = co_await job->run(timeout);
    if (Run* run = runOf(id); run && run->check == job) run->check.reset();
    if (cage) cage->close(outcome, logPath, tailLimit);
    co_return outcome;
}

} // namespace fb
