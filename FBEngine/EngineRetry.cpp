// Retry, re-running checks, integration of finished tasks, and deletion.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Unicode.hpp"
#include "FBGit/GitWorktree.hpp"

#include <algorithm>
#include <filesystem>

namespace fb {

// Starts finished work again, rechecks it, combines it or deletes it. Changes are made on a copy
// of the record and committed before any work begins: retry and integrate then leave the start to
// schedule, while reverify opens a run and spawns verify under that run's generation. Deletion
// clears worktrees and branches on the git queue when asked, removes the row, and has forget drop
// what is held in memory. The attempts that retry files in a task's history are what deleteTask
// later reads to find the older worktrees and branches.
void Engine::retry(const UUID& id) {
    TaskRecord task = this->task(id);
    if (task.kind == TaskKind::integration) {
        throw HostError("Create a new integration instead of retrying this one.");
    }
    if (occupiesSlot(task.state)) throw HostError("Stop the task before retrying it.");
    std::string oldBranch = task.branch;
    // Must come before the resets below, which clear the branch, the worktree and the state this
    // entry records. An attempt that never got a worktree leaves no entry.
    if (!task.worktree.empty()) {
        task.history.push_back({task.attempt, task.branch, task.worktree, std::string(task.statusLabel())});
    }
    // Undoes a hand-off first, because the spend and output rules below depend on which agent and
    // model the new attempt will use.
    if (task.handoff) {
        task.agent = task.handoff->from;
        task.model = task.handoff->fromModel;
        task.handoff.reset();
    }
    task.comeback.reset();
    // Keeps the chosen points and starts the rest of the budget over.
    if (task.budget) task.budget = UsageBudget{task.budget->points, 0, std::nullopt};
    // A spend budget survives only for a paid model outside a subscription, rebuilt from its step
    // so that nothing from the earlier attempt carries over. In other cases it is dropped.
    if (!isSubscription(task.agent) && task.paidModel()) {
        if (task.spend) task.spend = SpendBudget::make(task.spend->step);
    } else {
        task.spend.reset();
    }
    if (task.agent == AgentKind::dsh) {
        if (task.output) task.output = OutputBudget::make(task.output->step);
    } else {
        task.output.reset();
    }
    task.attempt += 1;
    task.worktree.clear();
    task.branch.clear();
    task.baseSHA.clear();
    task.sessionID.clear();
    task.turns = 0;
    task.approval.reset();
    task.result.reset();
    task.verification.reset();
    task.usage.reset();
    task.note.clear();
    task.acceptedUnverified = false;
    task.archived = false;
    // The original prompt becomes the only queued message; follow-ups still waiting from the
    // earlier attempt are discarded.
    task.queued = {task.prompt};
    task.startedAt.reset();
    task.endedAt.reset();
    task.revision += 1;
    task.state = TaskState::queued;
    task.activity = "Waiting to start";
    // Read out now because the commit takes the record away, and the timeline items below need
    // both.
    std::int64_t attempt = task.attempt;
    std::string prompt = task.prompt;
    commit(std::move(task));

    std::string text = "Attempt " + std::to_string(attempt) + " started in a fresh worktree.";
    if (!oldBranch.empty()) text += " The earlier branch " + oldBranch + " was kept.";
    add(TimelineItem::make(id, attempt, ItemKind::system, ItemStatus::info, text, "", "", now()));
    add(TimelineItem::make(id, attempt, ItemKind::user, ItemStatus::info, prompt, "", "", now()));
    schedule();
}

void Engine::reverify(const UUID& id) {
    const TaskRecord& task = this->task(id);
    if (!finished(task.state)) {
        throw HostError("Checks run once the task has a saved result.");
    }
    auto project = projects.find(task.projectID);
    if (project == projects.end() || project->second.testCommand.empty()) {
        throw HostError("This project has no check command. Add one in the project settings.");
    }
    // Unlike a retry, a recheck does not wait in the queue: with no free slot it is refused at
    // once.
    if (slotsInUse() >= settings.maxActive)
        throw HostError("All agent slots are busy. Try again when one frees up.");
    // As a move to the checks, whose only other effect would be a group's turn (this task has none),
    // but one the store must take before the check starts.
    TaskRecord record = task;
    record.enter(TaskState::verifying, now());
    record.activity = "Running checks";
    // An earlier acceptance without checks no longer holds once the checks run again.
    record.acceptedUnverified = false;
    commit(std::move(record));
    UUID generation = beginRun(id);
    spawn(verify(id, generation));
}

UUID Engine::integrate(const UUID& projectID, const std::vector<UUID>& ids, const std::string& title) {
    if (!projects.contains(projectID)) throw HostError("That project no longer exists");
    std::vector<UUID> unique;
    for (const UUID& id : ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    // Counted after repeats are dropped, so choosing the same task twice counts as one and is
    // refused.
    if (unique.size() < 2 || unique.size() > 6) {
        throw HostError("Choose between two and six finished tasks to combine.");
    }
    // These point into the tasks map, so their last use has to come before the commit that adds
    // the new record.
    std::vector<const TaskRecord*> sources;
    for (const UUID& id : unique) {
        auto found = tasks.find(id);
        const TaskRecord* source = found == tasks.end() ? nullptr : &found->second;
        // Equal base and head mean that the task saved no commits, so there is nothing to combine.
        if (!source || source->projectID != projectID || source->kind != TaskKind::agent ||
            !finished(source->state) || !source->result || source->result->base == source->result->head) {
            throw HostError("Only finished tasks with saved changes can be combined.");
        }
        sources.push_back(source);
    }
    // Oldest first, with tasks created at the same moment kept in the order chosen. Both the
    // prompt's list and the new task's sources follow this order.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const TaskRecord* a, const TaskRecord* b) { return a->createdAt < b->createdAt; });
    std::string name(unicode::trimmed(title, unicode::isBlankOrNewline));
    if (name.empty()) name = "Combine " + std::to_string(sources.size()) + " results";
    std::string prompt;
    for (const TaskRecord* source : sources)
        prompt += (prompt.empty() ? "" : "\n") + ("\u2022 " + source->title);

    auto task = TaskRecord::make(UUID::random(), projectID, TaskKind::integration, name, prompt,
                                 AgentKind::mock, "", AccessMode::supervised, now());
    for (const TaskRecord* source : sources)
        task.sources.push_back(source->id);
    task.activity = "Waiting to start";
    UUID id = task.id;
    commit(std::move(task));
    add(TimelineItem::make(id, 1, ItemKind::system, ItemStatus::info, "Combining:\n" + prompt, "", "",
                           now()));
    schedule();
    return id;
}

// Throws while the task holds a slot. If git fails in the middle, the task's row stays, though
// worktrees or branches already handled are gone.
asio::awaitable<void> Engine::deleteTask(UUID id, bool removeWorktree, bool deleteBranch) {
    TaskRecord record = task(id);
    if (occupiesSlot(record.state)) throw HostError("Stop the task before deleting it.");
    auto project = projects.find(record.projectID);
    if (project != projects.end() && (removeWorktree || deleteBranch)) {
        std::vector<std::pair<std::string, std::string>> places;
        // Covers every attempt, not just the current one, since a retry keeps the earlier worktree
        // and branch.
        for (const PastAttempt& past : record.history)
            places.emplace_back(past.worktree, past.branch);
        if (!record.worktree.empty()) places.emplace_back(record.worktree, record.branch);
        std::string repo = project->second.path;
        // Only branches whose names start with this prefix are deleted. With a prefix of "work/",
        // "work/login" would go and "main" would stay, even when branch deletion was asked for.
        std::string prefix = settings.branchPrefix;
        co_await git.run([&] {
            for (const auto& [worktree, branch] : places) {
                if (removeWorktree && !worktree.empty()) Git::discardWorktree(repo, worktree);
                // A branch still checked out in a kept worktree makes git refuse, and the deletion fails.
                if (deleteBranch && !branch.empty() && branch.starts_with(prefix))
                    Git::deleteBranch(repo, branch);
            }
        });
        // The task may have been started or deleted while Git ran; never orphan a live run.
        const TaskRecord& after = task(id);
        if (occupiesSlot(after.state) || runs.contains(id))
            throw HostError("Stop the task before deleting it.");
        record = after;
    }
    // The row and the version that tells clients go together, or the task stays.
    std::int64_t version = 0;
    store.transaction([&] {
        store.deleteTask(id);
        version = store.bump();
    });
    // Comes after the transaction, so a failed deletion leaves the task whole in memory too.
    forget(id);
    removed.push_back({version, id});
    schedule();
}

// Takes the id by value, so it stays good even if the caller's reference pointed into the entry
// erased here. A store error is swallowed so that the rest is still cleared; when deleteTask calls
// this, the row has already been deleted.
void Engine::forget(UUID id) {
    try {
        store.deleteTask(id);
    } catch (const std::exception&) {
    }
    versions.tasks.erase(tasks, id);
    endRun(id);
    cagedWork.erase(id);
    savedLooks.erase(id);
    // Nothing can continue its sessions now.
    dropTaskHome(id);
}

} // namespace fb
