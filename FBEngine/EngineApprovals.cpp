// Approval cards: an agent's request shown to the user, the user's answer, and the card's one ending.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/HostError.hpp"

#include <algorithm>
#include <cmath>

namespace fb {

void Engine::present(const UUID& id, NativeApproval request) {
    auto found = tasks.find(id);
    if (found == tasks.end()) return;
    std::string token = std::move(request.token);
    const TaskRecord& task = found->second;
    Approval card = approvals.card(std::move(request), task.attempt, onCagedWork(task));
    if (Run* run = runOf(id)) run->token = Run::Token{card.id, std::move(token)};
    found->second.approval = card;
    showCard(id, card, ItemStatus::running);
    move(id, TaskState::waitingApproval, "Waiting for your decision");
}

asio::awaitable<void> Engine::decide(UUID id, UUID approval, bool allow, std::optional<std::string> origin) {
    auto found = tasks.find(id);
    if (found == tasks.end() || !found->second.acceptsAnswer(approval, store.epoch(), now())) {
        throw HostError(std::string(Approval::notOpen));
    }
    co_await settle(id, *found->second.approval, allow ? ApprovalState::approved : ApprovalState::denied,
                    std::move(origin));
}

asio::awaitable<void> Engine::settle(UUID id, Approval card, ApprovalState as,
                                     std::optional<std::string> origin) {
    auto found = tasks.find(id);
    if (found == tasks.end() || !found->second.approval || found->second.approval->id != card.id ||
        found->second.approval->state != ApprovalState::pending) {
        co_return;
    }
    // Everything up to the agent's answer happens at once, so a second answer or the tick finds the card
    // already decided.
    const TaskState was = found->second.state;
    Date at = now();
    card = *found->second.approval;
    card.state = as;
    card.decidedAt = at;
    // The user's answer stands only once the store has it: else it fails and the card stays open.
    bool answered = as == ApprovalState::approved || as == ApprovalState::denied;
    if (was == TaskState::waitingApproval) {
        transition(
            id, TaskState::running,
            as == ApprovalState::approved ? "Continuing after your approval" : "Continuing without that step",
            std::nullopt, [&](TaskRecord& task) { task.approval = card; }, answered);
    } else {
        TaskRecord task = found->second;
        task.approval = card;
        if (answered)
            commit(std::move(task));
        else
            save(std::move(task));
    }

    std::optional<std::string> token;
    Run* run = runOf(id);
    if (run && run->token && run->token->card == card.id) {
        token = std::move(run->token->token);
        run->token.reset();
    }
    showCard(id, card, as == ApprovalState::approved ? ItemStatus::ok : ItemStatus::declined,
             approvals.closing(as, origin));

    std::shared_ptr<AgentSession> session;
    if (Run::Session* running = sessionOf(id)) {
        // Waiting for the user does not count against the turn's time-out.
        running->turnStarted = running->turnStarted.adding(at.secondsSince(card.createdAt));
        session = running->agent;
    }
    if (as != ApprovalState::invalidated && token && session) {
        try {
            co_await session->decide(*token, as == ApprovalState::approved);
        } catch (const std::exception& error) {
            note(id,
                 std::string("Your decision was recorded but could not be delivered to the agent: ") +
                     error.what(),
                 ItemKind::system, ItemStatus::failed);
        }
    }

    auto task = tasks.find(id);
    run = runOf(id);
    if (task == tasks.end() || task->second.state != TaskState::running || !run || run->backlog.empty())
        co_return;
    NativeApproval next = std::move(run->backlog.front());
    run->backlog.erase(run->backlog.begin());
    present(id, std::move(next));
}

void Engine::showCard(const UUID& id, const Approval& card, ItemStatus status, std::string_view closing) {
    upsert(id, "approval-" + card.id.string(), ItemKind::approval, [&](TimelineItem& item) {
        item.status = status;
        // A closed card keeps when it was asked and tells how long it waited for its end.
        if (status != ItemStatus::running)
            item.durationMs = std::max<std::int64_t>(
                0, std::llround(card.decidedAt.value_or(now()).secondsSince(card.createdAt) * 1000));
        item.text = card.command;
        item.detail = card.reason;
        if (!closing.empty()) {
            if (!item.detail.empty()) item.detail += '\n';
            item.detail += closing;
        }
    });
}

} // namespace fb
