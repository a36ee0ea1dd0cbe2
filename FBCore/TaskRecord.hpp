#pragma once
// The central record: one task and what the task lists show of it.

#include "Agents.hpp"
#include "Approval.hpp"
#include "Budget.hpp"
#include "Coding.hpp"
#include "Handoff.hpp"
#include "TaskStates.hpp"
#include "Verification.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

FB_ENUM(TaskKind, agent, integration)

struct TaskRecord {
    UUID id;
    UUID projectID;
    TaskKind kind = TaskKind::agent;
    std::string title;
    std::string prompt;
    AgentKind agent = AgentKind::codex;
    std::string model;
    AccessMode access = AccessMode::supervised;
    TaskState state;
    /// Counts changes of `state` to a different value.
    std::int64_t revision = 0;
    /// The store's change version of the last save.
    std::int64_t version = 0;
    Date createdAt;
    Date updatedAt;
    /// The first start; later starts keep it.
    std::optional<Date> startedAt;
    /// The end of the last run; cleared at every start.
    std::optional<Date> endedAt;
    std::vector<UUID> dependsOn;
    /// For an integration, the finished tasks whose results it combines.
    std::vector<UUID> sources;
    std::int64_t attempt = 1;
    /// The reference to start from as given; empty means the repository's HEAD.
    std::string baseRef;
    std::string baseSHA;
    std::string branch;
    std::string worktree;
    /// The agent's own session id, used to resume its conversation.
    std::string sessionID;
    /// Messages sent to the agent so far, the first prompt included.
    std::int64_t turns = 0;
    std::optional<Approval> approval;
    std::optional<ResultInfo> result;
    std::optional<Verification> verification;
    std::optional<Usage> usage;
    std::string activity;
    std::string note;
    bool acceptedUnverified = false;
    bool archived = false;
    bool pinned = false;
    bool unread = false;
    /// Messages waiting for the agent, oldest first.
    std::vector<std::string> queued;
    std::vector<PastAttempt> history;
    std::optional<Handoff> handoff;
    std::optional<UsageBudget> budget;
    std::optional<SpendBudget> spend;
    std::optional<OutputBudget> output;
    std::optional<Comeback> comeback;
    /// The Mine group the task works for, and the seat whose work it is.
    std::optional<UUID> group;
    std::optional<UUID> seat;
    /// The reasoning-effort level; absent means the agent's configured level.
    std::optional<std::string> effort;

    /// A queued task made at `now`; the caller puts the prompt into `queued`.
    static TaskRecord make(UUID id, UUID projectID, TaskKind kind, std::string title, std::string prompt,
                           AgentKind agent, std::string model, AccessMode access, Date now) {
        TaskRecord task;
        task.id = id;
        task.projectID = projectID;
        task.kind = kind;
        task.title = std::move(title);
        task.prompt = std::move(prompt);
        task.agent = agent;
        task.model = std::move(model);
        task.access = access;
        task.createdAt = now;
        task.updatedAt = now;
        return task;
    }

    /// Moves the record to `to` at `now`: the state, its revision, and the end time and unread mark it
    /// brings; nothing when it is there already.
    void enter(TaskState to, Date now);
    /// The state's label, refined by the checks and the result in review and by an unverified acceptance.
    std::string_view statusLabel() const;
    /// Billed by the request in money, so that a money budget applies; DeepSeek Harness counts output
    /// instead.
    bool paidModel() const;
    /// Whom the task was handed over from: the former model when only the model changed, else the agent.
    std::optional<std::string> handoffSource() const;
    /// The id's first eight hexadecimal digits in lower case.
    std::string shortID() const;
    /// Since when the task has waited for the user.
    Date waitingSince() const;
    /// Whether an answer to the approval `approvalID` counts now: the task waits for that very approval and
    /// the approval is still open in the store's current `epoch`.
    bool acceptsAnswer(const UUID& approvalID, const UUID& epoch, Date now) const;

    /// The order of the "needs you" list: pending approvals first, then the longest waiting.
    static bool needsYouOrder(const TaskRecord& a, const TaskRecord& b);

    bool operator==(const TaskRecord&) const = default;
    FB_FIELDS(TaskRecord, id, projectID, kind, title, prompt, agent, model, access, state, revision, version,
              createdAt, updatedAt, startedAt, endedAt, dependsOn, sources, attempt, baseRef, baseSHA, branch,
              worktree, sessionID, turns, approval, result, verification, usage, activity, note,
              acceptedUnverified, archived, pinned, unread, queued, history, handoff, budget, spend, output,
              comeback, group, seat, effort)
};

} // namespace fb
