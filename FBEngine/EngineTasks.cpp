// Creating tasks, messages to tasks, and resuming them.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Slug.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitMerge.hpp"

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

// Creates tasks, takes messages for them and puts stopped ones back in the queue. Each of the
// three entry points checks its input first and throws HostError before anything is stored, then
// commits a whole task record, adds a timeline item and calls schedule. The text to send travels
// in the record's queued list, which nextTurn later empties one message per turn. A resumed task
// also gets fresh room in whichever budget had stopped it.
constexpr std::size_t promptLimit = 200'000;
constexpr std::size_t dependencyLimit = 5;
constexpr std::size_t titleLimit = 120;
constexpr std::size_t derivedTitleLimit = 60;
constexpr std::size_t queueLimit = 20;
constexpr const char* waiting = "Waiting to start";

std::string trim(std::string_view text) {
    return std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
}

bool isBlankOrTab(char32_t c) {
    return c == U' ' || c == U'\t';
}

// Keeps the first of each id in its given order. It runs before the count is checked, so six ids
// with one repeat pass as five.
std::vector<UUID> distinct(const std::vector<UUID>& ids) {
    std::vector<UUID> list;
    for (const UUID& id : ids) {
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    return list;
}

// Gives the task at most one kind of budget, and the branch decides the unit of the requested
// number: points, answers or dollars. Only an absent request falls back to the settings. With a
// default of 20, a request of 0 leaves the task without a budget, as does a negative or non-finite
// one. The dsh branch comes before the paid model branch, so a dsh task never gets a spend budget
// here.
void giveBudget(TaskRecord& task, std::optional<double> requested, const HostSettings& settings) {
    auto amount = [&](double fallback) {
        double value = requested.value_or(fallback);
        return std::isfinite(value) && value > 0 ? value : 0.0;
    };
    if (isSubscription(task.agent) || (task.agent == AgentKind::mock && !task.paidModel())) {
        if (double points = amount(settings.defaultBudget); points > 0) {
            task.budget = UsageBudget{UsageBudget::clamp(points), 0, std::nullopt};
        }
    } else if (task.agent == AgentKind::dsh) {
        if (double answers = amount(settings.defaultOutputLimit ? OutputBudget::grant : 0); answers > 0) {
            task.output = OutputBudget::make(OutputBudget::clamp(answers));
        }
    } else if (task.paidModel()) {
        if (double dollars = amount(settings.defaultSpend); dollars > 0) {
            task.spend = SpendBudget::make(SpendBudget::clamp(dollars));
        }
    }
}

} // namespace

UUID Engine::createTask(const NewTask& request) {
    if (!projects.contains(request.projectID)) throw HostError("Choose a project first.");
    std::string prompt = trim(request.prompt);
    if (prompt.empty()) throw HostError("Describe what the agent should do.");
    // This counts bytes, so text outside ASCII reaches the limit with fewer than 200,000
    // characters.
    if (prompt.size() > promptLimit) throw HostError("That prompt is too long.");
    AgentKind agent = request.agent.value_or(settings.defaultAgent);
    std::vector<UUID> dependsOn = distinct(request.dependsOn);
    if (dependsOn.size() > dependencyLimit) throw HostError("A task can depend on at most five others.");
    // Each dependency must already be in tasks. The new task has no id yet, so no cycle can arise
    // here.
    for (const UUID& id : dependsOn) {
        auto found = tasks.find(id);
        if (found == tasks.end() || found->second.projectID != request.projectID ||
            found->second.kind != TaskKind::agent) {
            throw HostError("A task can only depend on tasks in the same project.");
        }
    }
    std::string title = trim(request.title);
    if (title.empty()) {
        title = Slug::title(prompt, derivedTitleLimit);
    } else {
        title = std::string(unicode::firstCharacters(title, titleLimit));
    }
    // The model named in the request wins, then the configured one. For dsh alone, the first
    // offered model fills in when neither is set.
    std::string model = settings.config(agent).model;
    if (model.empty() && agent == AgentKind::dsh) {
        auto offered = settings.models(AgentKind::dsh, {});
        if (!offered.empty()) model = offered.front();
    }
    if (!request.model.empty()) model = request.model;

    auto task = TaskRecord::make(UUID::random(), request.projectID, TaskKind::agent, title, prompt, agent,
                                 model, request.access.value_or(settings.defaultAccess), now());
    task.dependsOn = std::move(dependsOn);
    task.baseRef = std::string(unicode::trimmed(request.baseRef, isBlankOrTab));
    giveBudget(task, request.budget, settings);
    // The prompt is queued as the first message, because nextTurn finalizes a task whose queue is
    // empty instead of starting a turn.
    task.queued = {prompt};
    task.activity = waiting;

    // A task the store did not take would vanish at the next start: refuse it instead.
    UUID id = task.id;
    try {
        commit(std::move(task));
    } catch (const std::exception& error) {
        throw HostError(std::string("The task could not be saved: ") + error.what());
    }
    add(TimelineItem::make(id, 1, ItemKind::user, ItemStatus::info, prompt, "", "", now()));
    schedule();
    return id;
}

void Engine::sendMessage(const UUID& id, const std::string& text) {
    TaskRecord record = task(id);
    std::string message = trim(text);
    if (message.empty()) throw HostError("Type a message first.");
    if (record.kind == TaskKind::integration) throw HostError("An integration has no agent to message.");
    if (record.state == TaskState::stopping) throw HostError("The task is stopping. Try again in a moment.");
    // A queued or starting task may still lack its worktree, so only the other states are refused
    // without one.
    if (record.state != TaskState::queued && record.state != TaskState::starting && record.worktree.empty()) {
        throw HostError("This task has no worktree. Retry it to start again.");
    }
    if (record.queued.size() >= queueLimit) throw HostError("Too many queued messages.");

    record.queued.push_back(message);
    record.archived = false;
    // This is read before the state changes below, which would alter the answer.
    bool isBusy = busy(record.state);
    // The item is built while the record is still intact, since the commit moves it away. The
    // detail must be exactly "Queued", because delivered looks for that text to clear the label
    // once the message is sent. With no turn taken yet, nextTurn skips delivered, so a label set
    // then would stay.
    auto item = TimelineItem::make(id, record.attempt, ItemKind::user, ItemStatus::info, message,
                                   isBusy && record.turns >= 1 ? "Queued" : "", "", now());
    // A busy task keeps its state, and the message waits until the current turn ends. An idle one
    // goes back to the queue with its old note and its unverified acceptance cleared.
    if (!isBusy) {
        record.state = TaskState::queued;
        record.revision += 1;
        record.activity = waiting;
        record.note.clear();
        record.acceptedUnverified = false;
    }
    commit(std::move(record));
    add(std::move(item));
    schedule();
}

asio::awaitable<void> Engine::resume(UUID id) {
    TaskRecord record = task(id);
    if (!resumable(record.state)) throw HostError("This task cannot be resumed right now.");
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // checked counts as gone.
    std::error_code ignored;
    if (record.worktree.empty() || !std::filesystem::exists(record.worktree, ignored)) {
        throw HostError("The worktree is gone. Retry the task to start again.");
    }
    if (record.kind == TaskKind::integration) {
        auto repo = projects.find(record.projectID);
        Worktree worktree{repo == projects.end() ? "" : repo->second.path, record.worktree, record.branch};
        auto conflicts = co_await git.run([&worktree] { return Git::unresolved(worktree); });
        if (!conflicts.empty()) {
            std::string list;
            for (const std::string& path : conflicts)
                list += (list.empty() ? "" : ", ") + path;
            throw HostError("Resolve the conflicts in the worktree first: " + list);
        }
        // The task may have changed or gone while Git ran.
        record = task(id);
        if (!resumable(record.state)) throw HostError("This task cannot be resumed right now.");
    } else if (record.queued.empty()) {
        // Messages already waiting are kept and sent as they are. Otherwise something must be
        // queued: a nudge if turns were taken, or the original prompt if none was.
        record.queued = {record.turns > 0 ? "Continue from where you left off." : record.prompt};
    }
    record.state = TaskState::queued;
    record.revision += 1;
    record.note.clear();
    record.activity = waiting;

    std::optional<std::string> label;
    std::string text;
    // The points stay and only the spent part returns to zero, so 20 points with 21 spent become
    // 20 unspent. A handed-off task is left out, as charge does not bill this budget while the
    // fallback agent works.
    if (!record.handoff && record.budget && record.budget->isSpent()) {
        record.budget->spent = 0;
        record.budget->reachedAt.reset();
        label = UsageBudget::figure(record.budget->points) + "%";
    }
    if (record.spend && record.spend->isReached() && record.paidModel()) {
        record.spend->grant();
        label = SpendBudget::label(record.spend->step);
    }
    // Here the ceiling rises and the used count stays, unlike the usage budget above. With 50
    // answers allowed and a step of 50, the new limit is 100.
    if (record.output && record.output->isReached() && record.agent == AgentKind::dsh) {
        record.output->answers += record.output->step;
        record.output->reachedAt.reset();
        text = "Resumed by you. It may write as much again.";
    } else {
        text = label ? "Resumed by you, with another " + *label + " budget." : "Resumed by you.";
    }
    std::int64_t attempt = record.attempt;
    commit(std::move(record));
    add(TimelineItem::make(id, attempt, ItemKind::system, ItemStatus::info, text, "", "", now()));
    schedule();
}

} // namespace fb
