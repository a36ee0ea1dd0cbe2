/*
 * Turns user actions into commands for the background service and deals with what comes back. Each
 * command goes through perform, which hands back a receipt, or nothing when the command was not
 * sent or the submit failed. Actions without a follow-up are started through run; the others wait
 * for perform and then move on to another task or select what was just created. The functions at
 * the end only read the model, to find finished tasks that can be combined and the most urgent
 * approval of a group.
 */
#include "AppModel.hpp"
#include "LastKnown.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

asio::awaitable<std::optional<Receipt>> AppModel::perform(CommandOp op) {
    // This copy keeps the channel alive across the awaits, even if api_ is replaced meanwhile.
    auto channel = api_;
    if (!channel) co_return std::nullopt;
    // A service that does not answer may still read the socket once it wakes, and act on a command the
    // user has long given up on: nothing is sent until it answers again.
    if (auto why = cutOffReason(*this)) {
        lostNotice = env.localizer.tr(*why);
        banner.set(lostNotice);
        co_return std::nullopt;
    }
    std::optional<Receipt> receipt;
    // Handled after the try, because a cut-off found there replaces the exception's text.
    std::string failure;
    try {
        receipt = co_await channel->submit(std::move(op));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!receipt) {
        // Cut off while it waited: it was withdrawn with the connection, and the service drops it.
        if (cutOffReason(*this)) {
            lostNotice = env.localizer.tr(
                Loc("The background service stopped answering before it took your last action, so it was "
                    "not carried out. What is shown is as it was last known."));
            failure = *lostNotice;
        }
        banner.set(failure);
        co_return std::nullopt;
    }
    // A receipt with ok false is still an answer: its message goes to the banner, while a good one
    // clears what an earlier command left there.
    banner.set(receipt->ok ? std::nullopt : std::optional(receipt->message));
    // Awaited before the receipt is returned, so a caller's next step, such as reading needsYou,
    // runs after this poll.
    co_await poll();
    co_return receipt;
}

void AppModel::run(CommandOp op) {
    // The lambda captures nothing: parameters are kept in the coroutine's frame, while captures
    // would die with the temporary lambda at the first suspension.
    spawn([](AppModel& model, CommandOp op) -> asio::awaitable<void> {
        co_await model.perform(std::move(op));
    }(*this, std::move(op)));
}

void AppModel::setQueuePaused(bool paused) {
    run(CommandOp{CommandOp::setQueuePaused{paused}});
}

asio::awaitable<void> AppModel::stopAll() {
    // Built before the await: g++ 12 destroys a braced temporary inside a co_await twice.
    CommandOp op{CommandOp::stopAll{}};
    co_await perform(std::move(op));
}

void AppModel::decide(const TaskRecord& task, bool allow) {
    if (!task.approval) return;
    // Ids are copied since the caller's task may be gone when the coroutine resumes, and now() is
    // taken here to give the moment of the answer, not of the reply.
    spawn([](AppModel& model, UUID task, UUID approval, bool allow, Date answered) -> asio::awaitable<void> {
        // Built before the await: g++ 12 destroys a braced temporary inside a co_await twice.
        CommandOp op{CommandOp::decide{task, approval, allow}};
        // An answer that was not sent leaves the user where they are.
        if (!co_await model.perform(std::move(op))) co_return;
        // Only another approval will do here, whereas advance takes the first other task in
        // needsYou, whatever it waits for.
        for (const auto& next : model.needsYou())
            if (next.id != task && next.state == TaskState::waitingApproval) {
                model.moveOn(next.id, answered);
                break;
            }
    }(*this, task.id, task.approval->id, allow, now()));
}

void AppModel::accept(const TaskRecord& task) {
    spawn([](AppModel& model, UUID task, Date answered) -> asio::awaitable<void> {
        CommandOp op{CommandOp::accept{task}};
        if (co_await model.perform(std::move(op))) model.advance(task, answered);
    }(*this, task.id, now()));
}

void AppModel::advance(const UUID& from, Date answered) {
    for (const auto& next : needsYou())
        if (next.id != from) {
            moveOn(next.id, answered);
            return;
        }
}

// Any state but timedOut is worded as a failure, so call this only for a check that did not pass.
// Exit code 2 gives "failed with exit code 2"; a missing code is written as -1.
std::optional<std::string> AppModel::fixMessage(const TaskRecord& task) {
    if (!task.verification) return std::nullopt;
    const auto& check = *task.verification;
    auto outcome = check.state == VerificationState::timedOut
                       ? std::string("timed out")
                       : "failed with exit code " + std::to_string(check.exitCode.value_or(-1));
    auto tail = TextBound::tail(check.tail, 6000);
    auto output = unicode::trimmed(tail, unicode::isBlankOrNewline);
    auto message = "The check command `" + check.command + "` " + outcome +
                   ". Fix the cause and keep the change otherwise as it is.";
    if (!output.empty()) message += "\n\nOutput:\n" + std::string(output);
    return message;
}

void AppModel::fix(const TaskRecord& task) {
    if (auto message = fixMessage(task)) run(CommandOp{CommandOp::sendMessage{task.id, *message}});
}

asio::awaitable<bool> AppModel::create(NewTask request) {
    CommandOp op{CommandOp::createTask{std::move(request)}};
    auto receipt = co_await perform(std::move(op));
    // Missing and refused receipts both leave the selection alone; perform has dealt with the
    // banner.
    if (!receipt || !receipt->ok) co_return false;
    select(receipt->entity);
    co_return true;
}

asio::awaitable<bool> AppModel::createGroup(NewGroup request) {
    CommandOp op{CommandOp::createGroup{std::move(request)}};
    auto receipt = co_await perform(std::move(op));
    if (!receipt || !receipt->ok) co_return false;
    // The task selection has to go, because inspected prefers a selected task to the group.
    select(std::nullopt);
    selectGroup(receipt->entity);
    co_return true;
}

std::vector<TaskRecord> AppModel::combinable(const UUID& project) const {
    std::vector<TaskRecord> kept;
    for (const auto& [id, task] : tasks()) {
        if (task.projectID != project || task.kind != TaskKind::agent || task.archived) continue;
        if (!finished(task.state)) continue;
        // A head equal to its base means the task added nothing that could be combined.
        if (!task.result || task.result->head == task.result->base) continue;
        kept.push_back(task);
    }
    std::sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
    return kept;
}

std::optional<TaskRecord> AppModel::approval(const MineGroup& group) const {
    std::optional<TaskRecord> first;
    for (const auto& seat : group.seats) {
        if (!seat.task) continue;
        auto found = tasks->find(*seat.task);
        if (found == tasks->end()) continue;
        const auto& task = found->second;
        if (task.state != TaskState::waitingApproval || !task.approval ||
            task.approval->state != ApprovalState::pending)
            continue;
        // The earliest expiry wins: of approvals running out at 10:05 and 10:02 the second is
        // kept. On a tie the earlier seat stays.
        if (!first || task.approval->expiresAt < first->approval->expiresAt) first = task;
    }
    return first;
}

} // namespace fb
