#pragma once
// The budget road: what the engine does when a task's agent runs out of usage or a budget is used up (the
// stop notes, the hand-off to the fallback agent, the pause at a safe point), the move back to the first
// agent, and the gates a session passes before it opens.

#include "FBEngine/EngineRun.hpp"
#include "FBEngine/HandoffDecision.hpp"

#include "FBCore/Handoff.hpp"
#include "FBCore/Project.hpp"
#include "FBCore/TaskRecord.hpp"
#include "FBCore/Timeline.hpp"
#include "FBGit/GitQueue.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// What the budget road reads of the engine and may change; `HandoffHost` is part of it.
class BudgetHost : public HandoffHost {
public:
    virtual Date now() const = 0;
    /// The task's record; none for a task that is gone.
    virtual const TaskRecord* taskRecord(const UUID& task) const = 0;
    /// The project's record, whose repository holds the task's worktree; none for a project that is gone.
    virtual const Project* projectRecord(const UUID& project) const = 0;
    /// The agent's last known allowance; none when none is known.
    virtual const UsageLimit* limitOf(AgentKind agent) const = 0;
    /// The task's live run: its generation, its session's budget flags and the items still running.
    virtual Run* liveRun(const UUID& task) = 0;
    /// The live session of the task's run.
    virtual Run::Session* liveSession(const UUID& task) = 0;
    /// Whether `generation` is still the live run of an existing task.
    virtual bool currentRun(const UUID& task, const UUID& generation) const = 0;
    /// The same, and the task is still starting: a session may still be opened for it.
    virtual bool startingRun(const UUID& task, const UUID& generation) const = 0;
    /// Saves a task's record with a new change version as the engine's own bookkeeping.
    virtual void saveTask(TaskRecord task) = 0;
    /// Saves a change the user asked for: the store must take it, else its failure is thrown.
    virtual void commitTask(TaskRecord task) = 0;
    /// Writes a line to the task's timeline.
    virtual void writeNote(const UUID& task, std::string text, ItemKind kind, ItemStatus status) = 0;
    /// Sets the task's one-line status from the first line of a text.
    virtual void setActivity(const UUID& task, std::string_view text) = 0;
    /// The task's last `count` timeline items, oldest first; throws when the store cannot read them.
    virtual std::vector<TimelineItem> recentItems(const UUID& task, std::int64_t count) = 0;
    /// The queue on which the worktree's changed files are listed.
    virtual GitQueue& gitQueue() = 0;
    /// Starts `op` on the engine after the current work yields.
    virtual void spawnWork(asio::awaitable<void> op) = 0;
    /// Ends the task's run in `to` with `note`; the store's failure to take the final state is returned.
    virtual asio::awaitable<std::optional<std::string>> haltRun(UUID task, TaskState to,
                                                                std::string note) = 0;
    /// Replaces the run's session by a new run on the agent the record `to` names.
    virtual asio::awaitable<void> changeAgent(UUID task, TaskRecord to) = 0;
    /// Commits the work a finished turn left in the worktree as the task's result before its run stops;
    /// false when the run was replaced meanwhile.
    virtual asio::awaitable<bool> saveWork(UUID task, UUID generation) = 0;
    /// Starts queued tasks that may start now.
    virtual void scheduleTasks() = 0;
};

class Budgets {
public:
    /// Why a task changes agent: the takeover prompt says so.
    enum class Why { limit, budget, spend, comeback };
    /// The worktree's changed files, or none when Git could not list them.
    using Changes = std::optional<std::vector<std::string>>;

    explicit Budgets(BudgetHost& host) : host(host), decision(host) {}

    // ---- the stop notes (Budgets.cpp)
    std::string budgetStop(AgentKind agent, const UsageBudget& budget) const;
    std::string spendStop(const TaskRecord& task, const SpendBudget& spend) const;
    std::string outputStop(const TaskRecord& task, const OutputBudget& output) const;

    // ---- a budget used up during a run (Budgets.cpp): hand off and change agent, or stop
    asio::awaitable<void> overBudget(UUID task, UUID generation, bool inFlight);
    /// `finished`: the turn that crossed the limit ended its work, which is saved before the task waits.
    asio::awaitable<void> overSpend(UUID task, UUID generation, bool finished);
    /// Pauses the task's turn once it reaches a safe point, when its usage budget is used up or the user
    /// asked to switch back.
    void pauseAtSafePoint(const UUID& task, Date now);

    // ---- hand-off (BudgetHandoff.cpp)
    /// Moves the task to the fallback agent and says so; false when it stays. It lists the worktree's
    /// changed files through Git off the engine's thread, so a caller reads the task again after the await.
    asio::awaitable<bool> handOff(UUID task, bool inFlight, Handoff::Reason reason);
    /// The prompt that tells the agent taking over what happened before.
    asio::awaitable<std::string> takeover(TaskRecord task, AgentKind from, std::string fromModel,
                                          std::optional<std::string> next, Why why);
    /// The turn failed because the agent is out of usage: hand off or stop. False when it is not.
    asio::awaitable<bool> outOfUsage(UUID task, std::string message);

    // ---- switch back (BudgetSwitchBack.cpp)
    /// The user's move back to the first agent; throws why it cannot be done.
    asio::awaitable<void> switchBack(UUID task);
    /// The switch back of a live run, once its turn has paused.
    asio::awaitable<void> returnNow(UUID task, UUID generation);

    // ---- opening a session (BudgetGates.cpp)
    /// Passes the usage, spending and output gates, and puts the prompt that tells the first agent what
    /// happened meanwhile in front of the queue. False when the run is no longer the caller's to start:
    /// replaced, stopped or halted with a gate's note.
    asio::awaitable<bool> mayOpen(UUID task, UUID generation);

private:
    /// The record of a task the caller knows to exist.
    const TaskRecord& record(const UUID& task) const;
    /// The generation of the task's live run, if it has one.
    std::optional<UUID> generationOf(const UUID& task);
    std::string budgetReachedText(AgentKind agent, const std::optional<UsageBudget>& budget) const;
    std::string spendReachedText(const TaskRecord& task) const;
    /// "Codex is out of usage until 14:00", without an ending.
    std::string usageOutText(AgentKind agent) const;
    asio::awaitable<void> pauseTurn(std::shared_ptr<AgentSession> session, UUID task, UUID generation);
    asio::awaitable<void> afterPause(UUID task, UUID generation);
    /// After a hand-off was tried for a run: on with the fallback agent, or stop with `note`, having saved
    /// the work of a `finished` turn first.
    asio::awaitable<void> carryOn(UUID task, std::optional<UUID> generation, bool handedOff, bool finished,
                                  std::string note);
    asio::awaitable<Changes> changedFiles(TaskRecord task);
    std::string takeoverText(const TaskRecord& task, AgentKind from, const std::string& fromModel,
                             const std::optional<std::string>& next, Why why, const Changes& changes);

    // Each gate's false means the run is no longer this call's to start.
    asio::awaitable<std::optional<bool>> handOffAtStart(UUID task, UUID generation, Handoff::Reason reason);
    asio::awaitable<bool> usageGate(UUID task, UUID generation);
    asio::awaitable<bool> spendGate(UUID task, UUID generation);
    asio::awaitable<bool> outputGate(UUID task);
    asio::awaitable<bool> comebackPrompt(UUID task, UUID generation);

    BudgetHost& host;
    /// Whether and where a task is handed off, and the move back.
    HandoffDecision decision;
};

} // namespace fb
