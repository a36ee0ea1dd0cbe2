/*
 * Derives what is shown about a task from its record, and applies state changes and the ordering
 * of waiting tasks. `enter` sets the end time that `waitingSince` reads, and `needsYouOrder` sorts
 * by that.
 */
#include "TaskRecord.hpp"

#include "Unicode.hpp"

#include <tuple>

namespace fb {

std::string_view TaskRecord::statusLabel() const {
    switch (state) {
    case TaskState::reviewReady:
        // Failed or passed checks win over an empty result; any other check state falls through to
        // the lines below.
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
    // Within one agent only the model tells the two sides apart.
    if (handoff->from == agent) return ModelChoice::label(handoff->fromModel);
    return std::string(label(handoff->from));
}

std::string TaskRecord::shortID() const {
    return unicode::lowercased(id.string().substr(0, 8));
}

void TaskRecord::enter(TaskState to, Date now) {
    // Re-entering the same state must not raise the revision, move the end time or mark the task
    // unread again.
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
    // Approvals come first, then the longest waiting: an approval from 10:05 precedes a review
    // from 09:00.
    auto key = [](const TaskRecord& t) {
        return std::make_tuple(t.state == TaskState::waitingApproval ? 0 : 1, t.waitingSince(), t.createdAt);
    };
    return key(a) < key(b);
}

} // namespace fb
