// Moving a task to the fallback agent in the same worktree when its agent runs out of usage or budget,
// and the prompt that tells the agent taking over what happened before.

#include "FBEngine/Budgets.hpp"

#include "FBCore/TextBound.hpp"
#include "FBGit/GitSnapshot.hpp"

namespace fb {

namespace {

/// Seconds each of the two git listings of the changed files may take.
constexpr double listingTimeout = 10;
// With 43 changed files the prompt lists 40 and ends with "and 3 more".
constexpr std::size_t listedFiles = 40;
// Counts timeline items of every kind, not just requests, so a long task may lose its earliest
// requests from the prompt.
constexpr std::int64_t quotedItems = 500;
constexpr std::size_t requestLimit = 20000;
constexpr std::size_t messageLimit = 4000;

/// "R-Odez on Sonnet"; the agent alone when its model has no name to show.
std::string named(const HostSettings& settings, AgentKind agent, const std::string& model) {
    std::string shown = settings.modelLabel(model, agent);
    return std::string(label(agent)) + (shown.empty() ? "" : " on " + shown);
}

// Each text ends in a space because `whatChanged` is appended to it directly.
std::string opening(Budgets::Why why, const std::string& who) {
    switch (why) {
    case Budgets::Why::limit:
        return "You are continuing a task that another coding agent (" + who +
               ") worked on in this folder until its subscription ran out of usage. ";
    case Budgets::Why::budget:
        return "You are continuing a task that another coding agent (" + who +
               ") worked on in this folder until it had used the share of its subscription that the user set "
               "aside for this task. ";
    case Budgets::Why::spend:
        return "You are continuing a task that another coding agent (" + who +
               ") worked on in this folder until it had spent what the user set aside for this task on a "
               "paid "
               "model. ";
    case Budgets::Why::comeback:
        return "The user has moved this task back to you. In the meantime another coding agent (" + who +
               ") worked on it in this folder. " +
               "If you worked on this task before, what you remember of the files may be out of date: read a "
               "file again before you change it. ";
    }
    return {};
}

// No list and an empty list mean different things. Without a list Git failed, so the agent is told
// to look for itself; an empty one says there is no earlier work to look for. Mixing them up would
// make the agent ignore work that exists.
std::string whatChanged(const std::optional<std::vector<std::string>>& changes) {
    if (!changes) {
        return std::string(
                   "Everything it changed is in the working tree. Look at what is there first: run `git "
                   "status`, then `git diff`, each as a command ") +
               "of its own. Then continue from that state. Do not start over, and do not redo work that is "
               "already done.";
    }
    if (changes->empty()) {
        return "It had not changed any file when it stopped: the folder is as it was when the task began, so "
               "there is nothing of its work to look for. Do the work yourself from here.";
    }
    std::string text =
        "What it did is in this folder. Since the task began, these files are new or different:\n\n";
    for (std::size_t i = 0; i < changes->size() && i < listedFiles; ++i)
        text += (i == 0 ? "- " : "\n- ") + (*changes)[i];
    if (changes->size() > listedFiles)
        text += "\n- and " + std::to_string(changes->size() - listedFiles) + " more";
    return text +
           "\n\nRead them first with the file tools; `git diff` shows the part that is not committed yet. "
           "Then "
           "continue from that state. " +
           "Do not start over, and do not redo work that is already done.";
}

} // namespace

std::string Budgets::usageOutText(AgentKind agent) const {
    std::string text = std::string(label(agent)) + " is out of usage";
    // The reset time is added only when an allowance is known and yields a text for it. Callers
    // add the punctuation, as the result has no full stop.
    if (const UsageLimit* limit = host.limitOf(agent)) {
        if (auto reset = limit->resetText(host.now())) text += " until " + *reset;
    }
    return text;
}

// Changes only the record, the queue and the timeline. Moving a live run to the new agent is left
// to the caller, which `carryOn` does through `changeAgent`.
asio::awaitable<bool> Budgets::handOff(UUID id, bool inFlight, Handoff::Reason reason) {
    const TaskRecord* found = host.taskRecord(id);
    // Asked before Git runs, so a task with nowhere to go costs no listing.
    if (!found || !decision.target(*found, reason)) co_return false;
    Changes changes;
    if (found->turns > 0) {
        const std::optional<UUID> generation = generationOf(id);
        // A copy, because the record behind `found` may change or go away while the coroutine is
        // suspended.
        TaskRecord listed = *found;
        changes = co_await changedFiles(std::move(listed));
        // Anything may have changed while Git ran. A run stopped or replaced meanwhile is no longer this
        // hand-off's to change; otherwise decide again on the task as it is now.
        if (generationOf(id) != generation) co_return false;
        found = host.taskRecord(id);
        if (!found) co_return false;
    }
    TaskRecord task = *found;
    // The target is chosen again from the current record, since the task or the settings may have
    // changed during the listing.
    auto target = decision.target(task, reason);
    if (!target) co_return false;

    bool spent = spentOut(task, reason);
    // Worked out while `task` still names the agent that ran out; further down its agent and model
    // are overwritten.
    std::string why = spent                               ? spendReachedText(task)
                      : reason == Handoff::Reason::budget ? budgetReachedText(task.agent, task.budget)
                                                          : usageOutText(task.agent) + ".";
    bool continuing = task.turns > 0;
    if (continuing) {
        std::optional<std::string> next;
        // A request in flight is unfinished, so the queue stays whole and the prompt asks to
        // finish it. Otherwise the front request moves into the prompt and leaves the queue, or it
        // would be sent twice. A queue of A, B becomes prompt, A, B in flight, and prompt with A,
        // then B, when not.
        if (!inFlight && !task.queued.empty()) {
            next = task.queued.front();
            task.queued.erase(task.queued.begin());
        }
        Why prompt = spent ? Why::spend : reason == Handoff::Reason::budget ? Why::budget : Why::limit;
        task.queued.insert(task.queued.begin(),
                           takeoverText(task, task.agent, task.model, next, prompt, changes));
    }

    // Keeps the old agent, model and session, so it must come before the lines that replace them.
    task.handoff = Handoff{task.agent, task.model, host.now(), reason, task.sessionID};
    // A takeover prompt still due from an earlier move back would otherwise be added by
    // `comebackPrompt` on top of this one.
    task.comeback.reset();
    task.agent = target->agent;
    task.model = target->model;
    // The old session belongs to the agent being left. An empty id also makes `spendGate` and
    // `outputGate` count their carried amounts afresh.
    task.sessionID.clear();
    // A paid model gets the default spending budget only if the task has none yet; an existing
    // one, with what it has already spent, is kept.
    if (target->agent == AgentKind::gcode && !isLocalModel(target->model) && !task.spend &&
        host.hostSettings().defaultSpend > 0)
        task.spend = SpendBudget::make(host.hostSettings().defaultSpend);
    host.saveTask(std::move(task));

    std::string who = named(host.hostSettings(), target->agent, target->model);
    host.writeNote(id,
                   why + " " +
                       (continuing ? "Continuing with " + who + " in the same worktree."
                                   : "Starting with " + who + " instead."),
                   ItemKind::system, ItemStatus::info);
    co_return true;
}

asio::awaitable<Budgets::Changes> Budgets::changedFiles(TaskRecord task) {
    const Project* project = host.projectRecord(task.projectID);
    Worktree worktree{project ? project->path : "", task.worktree, task.branch};
    std::string since = task.baseSHA;
    // The lambda may refer to these locals because they live in this coroutine's frame, which
    // lasts until the awaited work is done.
    co_return co_await host.gitQueue().run([&worktree, &since]() -> Changes {
        try {
            return Git::changed(worktree, since, listingTimeout);
        } catch (const std::exception&) {
            // A failed or timed out listing must not stop the hand-off; the prompt then tells the
            // agent to run Git itself.
            return std::nullopt;
        }
    });
}

asio::awaitable<std::string> Budgets::takeover(TaskRecord task, AgentKind from, std::string fromModel,
                                               std::optional<std::string> next, Why why) {
    Changes changes = co_await changedFiles(task);
    co_return takeoverText(task, from, fromModel, next, why, changes);
}

std::string Budgets::takeoverText(const TaskRecord& task, AgentKind from, const std::string& fromModel,
                                  const std::optional<std::string>& next, Why why, const Changes& changes) {
    // The model is named only for this one agent kind, or when both sides are the same agent and
    // the label alone would not tell them apart.
    std::string who = from == AgentKind::gcode || from == task.agent
                          ? named(host.hostSettings(), from, fromModel)
                          : std::string(label(from));
    std::string prompt = opening(why, who) + whatChanged(changes);

    std::vector<TimelineItem> items;
    // If the timeline cannot be read, the prompt is still built, with the task's own prompt as the
    // only request.
    try {
        items = host.recentItems(task.id, quotedItems);
    } catch (const std::exception&) {
    }
    std::vector<std::string> requests;
    const TimelineItem* message = nullptr;
    const TimelineItem* plan = nullptr;
    for (const TimelineItem& item : items) {
        if (item.attempt != task.attempt) continue;
        // At most as many requests as the task has had turns: with 2 turns and 3 user items, the
        // third is left out.
        if (item.kind == ItemKind::user && static_cast<std::int64_t>(requests.size()) < task.turns)
            requests.push_back(item.text);
        // Items come oldest first, so the last assignment leaves the newest message and plan. The
        // pointers stay valid because `items` is not changed afterwards.
        if (item.kind == ItemKind::agent) message = &item;
        if (item.kind == ItemKind::plan) plan = &item;
    }
    if (requests.empty()) requests.push_back(task.prompt);

    prompt += "\n\nWhat the user asked so far, in order:\n";
    for (std::size_t i = 0; i < requests.size(); ++i)
        prompt += "\n" + std::to_string(i + 1) + ". " + TextBound::head(requests[i], requestLimit) + "\n";
    // A long message keeps its end, whereas requests keep their beginning.
    if (message)
        prompt +=
            "\nThe other agent's last message was:\n\n" + TextBound::tail(message->text, messageLimit) + "\n";
    if (plan && !plan->plan.empty()) {
        prompt += "\nIts plan stood at:\n";
        for (std::size_t i = 0; i < plan->plan.size(); ++i) {
            const PlanStep& step = plan->plan[i];
            prompt += std::string(i == 0 ? "" : "\n") + "- [" +
                      (step.status == PlanStep::Status::completed ? "x" : " ") + "] " + step.text;
        }
        prompt += "\n";
    }
    // `next` is quoted whole, unlike the earlier requests, because it is the work to do now.
    if (next) {
        prompt += "\nThe user's next request, to do now:\n\n" + *next + "\n";
    } else {
        prompt += "\nThe last request was still in progress when it stopped. Finish it.\n";
    }
    return prompt + "\nThe same limits apply to you as to it: " + std::string(explanation(task.access)) +
           "\n";
}

asio::awaitable<bool> Budgets::outOfUsage(UUID id, std::string) {
    const TaskRecord* found = host.taskRecord(id);
    if (!found) co_return false;
    const UsageLimit* limit = host.limitOf(found->agent);
    if (!limit || !limit->reached) co_return false;
    // Taken before the hand-off suspends, so `carryOn` can tell whether the run was replaced
    // meanwhile.
    std::optional<UUID> generation = generationOf(id);
    // Written before the hand-off, which may change the task's agent; it is used only if the task
    // stays.
    std::string note = usageOutText(found->agent) + ". Resume the task when it resets";
    const HostSettings& settings = host.hostSettings();
    note += settings.fallback ? ", or set up " + std::string(label(settings.fallbackAgent)) +
                                    " in Settings so tasks carry on by themselves."
                              : ".";
    // The failed turn did not finish its request, hence in flight here and not finished in
    // `carryOn`, which therefore saves no work before halting.
    bool handedOff = co_await handOff(id, true, Handoff::Reason::limit);
    co_await carryOn(id, generation, handedOff, false, std::move(note));
    co_return true;
}

} // namespace fb
