#include "TaskRecord.hpp"
#include "TaskStates.hpp"

#include "Unicode.hpp"

#include <array>
#include <tuple>

namespace fb {

namespace {

struct StateFacts {
    std::string_view label;
    TaskState::Group group;
    int stage;
    bool occupiesSlot;
    bool busy;
    bool stampsEnd;
    bool needsUser;
    bool showsSavedResult;
    bool resumable;
    bool finished;
};

const StateFacts& facts(TaskState state) {
    using Group = TaskState::Group;
    static constexpr std::array<StateFacts, allCases<TaskState::Value>().size()> table{{
        {"Queued", Group::active, 0, false, true, false, false, false, false, false},
        {"Starting", Group::active, 0, true, true, false, false, false, false, false},
        {"Running", Group::active, 1, true, true, false, false, false, false, false},
        {"Needs approval", Group::needsYou, 1, true, true, true, true, true, false, false},
        {"Stopping", Group::active, 1, true, false, false, false, false, false, false},
        {"Stopped", Group::done, 1, false, false, true, false, true, true, false},
        {"Wrapping up", Group::active, 1, true, true, false, false, false, false, false},
        {"Verifying", Group::active, 2, true, true, false, false, true, false, false},
        {"Ready for review", Group::needsYou, 3, false, false, true, true, true, false, true},
        {"Accepted", Group::done, 3, false, false, true, false, true, false, true},
        {"Failed", Group::done, 2, false, false, true, false, true, true, false},
        {"Cancelled", Group::done, 1, false, false, true, false, true, true, false},
        {"Needs attention", Group::needsYou, 1, false, false, true, true, true, true, false},
    }};
    return table[static_cast<std::size_t>(state.value)];
}

} // namespace

std::string_view label(TaskState state) {
    return facts(state).label;
}
TaskState::Group group(TaskState state) {
    return facts(state).group;
}
int stage(TaskState state) {
    return facts(state).stage;
}
bool occupiesSlot(TaskState state) {
    return facts(state).occupiesSlot;
}
bool busy(TaskState state) {
    return facts(state).busy;
}
bool stampsEnd(TaskState state) {
    return facts(state).stampsEnd;
}
bool needsUser(TaskState state) {
    return facts(state).needsUser;
}
bool showsSavedResult(TaskState state) {
    return facts(state).showsSavedResult;
}
bool resumable(TaskState state) {
    return facts(state).resumable;
}
bool finished(TaskState state) {
    return facts(state).finished;
}
bool inProgress(TaskState state) {
    return state == TaskState::queued || occupiesSlot(state);
}
bool atWork(TaskState state) {
    return inProgress(state) && state != TaskState::waitingApproval;
}

std::string_view TaskRecord::statusLabel() const {
    switch (state) {
    case TaskState::reviewReady:
        if (verification) {
            auto checks = verification->state;
            if (checks == VerificationState::failed || checks == VerificationState::timedOut)
                return "Review · checks failed";
            if (checks == VerificationState::passed) return "Ready for review";
        }
        if (result && result->isEmpty()) return "Finished · no changes";
        return "Review · unverified";
    case TaskState::accepted:
        return acceptedUnverified ? "Accepted (unverified)" : "Accepted";
    default:
        return label(state);
    }
}

bool TaskRecord::paidModel() const {
    return agent != AgentKind::dsh && isPaid(agent, model);
}

std::optional<std::string> TaskRecord::handoffSource() const {
    if (!handoff) return std::nullopt;
    if (handoff->from == agent) return ModelChoice::label(handoff->fromModel);
    return std::string(label(handoff->from));
}

std::string TaskRecord::shortID() const {
    return unicode::lowercased(id.string().substr(0, 8));
}

void TaskRecord::enter(TaskState to, Date now) {
    if (to == state) return;
    state = to;
    revision += 1;
    if (stampsEnd(to)) endedAt = now;
    if (needsUser(to)) unread = true;
}

Date TaskRecord::waitingSince() const {
    if (state == TaskState::waitingApproval && approval) return approval->createdAt;
    return endedAt.value_or(createdAt);
}

bool TaskRecord::acceptsAnswer(const UUID& approvalID, const UUID& epoch, Date now) const {
    return state == TaskState::waitingApproval && approval && approval->id == approvalID &&
           approval->isOpen(epoch, attempt, now);
}

bool TaskRecord::needsYouOrder(const TaskRecord& a, const TaskRecord& b) {
    auto key = [](const TaskRecord& t) {
        return std::make_tuple(t.state == TaskState::waitingApproval ? 0 : 1, t.waitingSince(), t.createdAt);
    };
    return key(a) < key(b);
}

} // namespace fb
