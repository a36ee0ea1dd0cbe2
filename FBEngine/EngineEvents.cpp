// Agent events into the timeline: items, the live text of a turn, and what the end of the agent's process
// means for the run.

#include "FBEngine/Engine.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fb {

namespace {

// Byte limits of what an event leaves in the timeline and the live text.
constexpr std::size_t liveMessageLimit = 200'000;
constexpr std::size_t messageLimit = 200'000;
constexpr std::size_t reasoningLimit = 40'000;
constexpr std::size_t liveOutputLimit = 8'000;
constexpr std::size_t commandLimit = 8'000;
constexpr std::size_t outputLimit = 16'000;
constexpr std::size_t noticeLimit = 4'000;
constexpr std::size_t fileLimit = 200;
constexpr std::size_t stepLimit = 50;

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

/// Replaces every ill-formed UTF-8 sequence in the texts of a value: agents may hand over any bytes, and
/// everything below (byte limits, character cuts, JSON) expects text.
template <class T> void makeValid(T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        value = decodeUTF8(value);
    } else if constexpr (IsVector<T>::value) {
        for (auto& element : value)
            makeValid(element);
    } else if constexpr (IsOptional<T>::value) {
        if (value) makeValid(*value);
    } else if constexpr (PayloadEnum<T>) {
        std::visit([](auto& payload) { makeValid(payload); }, value.value);
    } else if constexpr (Record<T>) {
        std::apply([&](const auto&... field) { (makeValid(value.*field.member), ...); }, T::fbFields());
    }
}

/// A command line as the timeline shows it.
std::string commandText(const std::string& command) {
    return TextBound::visible(TextBound::head(command, commandLimit));
}

bool isMetering(const AgentEvent& event) {
    using E = AgentEvent;
    return std::holds_alternative<E::usage>(event.value) || std::holds_alternative<E::limit>(event.value) ||
           std::holds_alternative<E::spend>(event.value) || std::holds_alternative<E::output>(event.value);
}

/// An event that changes only the live text of a turn, never the store.
bool isLiveOnly(const AgentEvent& event) {
    using E = AgentEvent;
    return std::holds_alternative<E::messageDelta>(event.value) ||
           std::holds_alternative<E::messageRewind>(event.value) ||
           std::holds_alternative<E::commandOutput>(event.value);
}

} // namespace

bool Engine::awaitsOthers(const AgentEvent& event) {
    using E = AgentEvent;
    return std::holds_alternative<E::approval>(event.value) ||
           std::holds_alternative<E::approvalClosed>(event.value) ||
           std::holds_alternative<E::turnEnded>(event.value) || std::holds_alternative<E::exited>(event.value);
}

void Engine::absorbNow(const UUID& id, const UUID& generation, AgentEvent& event) {
    // Events of a replaced or ended session, or of a task that is gone, change nothing.
    auto session = sessions.find(id);
    if (session == sessions.end() || session->second.generation != generation) return;
    auto found = tasks.find(id);
    if (found == tasks.end()) return;
    makeValid(event);
    if (isLiveOnly(event)) {
        intoTimeline(id, found->second, event);
        return;
    }
    const TaskRecord snapshot = found->second;
    // What one event changes (an item, the task's activity or figures) is written in one transaction.
    try {
        store.transaction([&] {
            if (isMetering(event))
                meterReport(id, snapshot, event);
            else
                intoTimeline(id, snapshot, event);
        });
    } catch (const std::exception& error) {
        log(std::string("could not save an agent event: ") + error.what());
    }
}

asio::awaitable<void> Engine::absorb(UUID id, UUID generation, AgentEvent event) {
    if (!awaitsOthers(event)) {
        absorbNow(id, generation, event);
        co_return;
    }
    // Events of a replaced or ended session, or of a task that is gone, change nothing.
    auto session = sessions.find(id);
    if (session == sessions.end() || session->second.generation != generation) co_return;
    auto found = tasks.find(id);
    if (found == tasks.end()) co_return;
    const TaskRecord snapshot = found->second;
    const Running running = session->second;
    makeValid(event);

    using E = AgentEvent;
    auto& value = event.value;
    if (auto* e = std::get_if<E::approval>(&value)) {
        if (snapshot.state == TaskState::stopping) {
            // A task on its way out asks nothing of the user; the agent may already be gone.
            try {
                co_await running.session->decide(e->_0.token, false);
            } catch (const std::exception&) {
            }
        } else if (!snapshot.approval || snapshot.approval->state != ApprovalState::pending) {
            present(id, std::move(e->_0));
        } else {
            backlog[id].push_back(std::move(e->_0));
        }
    } else if (auto* e = std::get_if<E::approvalClosed>(&value)) {
        if (auto waiting = backlog.find(id); waiting != backlog.end()) {
            std::erase_if(waiting->second, [&](const NativeApproval& r) { return r.token == e->token; });
            if (waiting->second.empty()) backlog.erase(waiting);
        }
        if (snapshot.approval && snapshot.approval->state == ApprovalState::pending) {
            auto token = approvalTokens.find(snapshot.approval->id);
            if (token != approvalTokens.end() && token->second == e->token) {
                co_await settle(id, *snapshot.approval, ApprovalState::invalidated, std::nullopt);
            }
        }
    } else if (auto* e = std::get_if<E::turnEnded>(&value)) {
        co_await turnEnded(id, generation, e->_0, std::move(e->message));
    } else if (auto* e = std::get_if<E::exited>(&value)) {
        co_await exited(id, generation, snapshot, running, std::move(e->reason));
    }
}

void Engine::intoTimeline(const UUID& id, const TaskRecord& snapshot, const AgentEvent& event) {
    using E = AgentEvent;
    const auto& value = event.value;
    if (auto* e = std::get_if<E::session>(&value)) {
        if (snapshot.sessionID == e->id) return;
        TaskRecord task = snapshot;
        task.sessionID = e->id;
        save(std::move(task));
    } else if (auto* e = std::get_if<E::messageDelta>(&value)) {
        LiveState& text = live[id];
        text.message += e->text;
        if (text.message.size() > liveMessageLimit) text.message = TextBound::tail(text.message, liveMessageLimit);
    } else if (auto* e = std::get_if<E::messageRewind>(&value)) {
        live[id].message = TextBound::tail(e->_0, liveMessageLimit);
    } else if (auto* e = std::get_if<E::message>(&value)) {
        if (auto text = live.find(id); text != live.end()) text->second.message.clear();
        add(TimelineItem(id, snapshot.attempt, ItemKind::agent, ItemStatus::ok,
                         TextBound::head(e->text, messageLimit), "", e->item, now()));
        activity(id, e->text);
    } else if (auto* e = std::get_if<E::reasoning>(&value)) {
        add(TimelineItem(id, snapshot.attempt, ItemKind::reasoning, ItemStatus::info,
                         TextBound::head(e->text, reasoningLimit), "", e->item, now()));
    } else if (auto* e = std::get_if<E::commandStarted>(&value)) {
        live[id].output.clear();
        upsert(id, e->item, ItemKind::command, [&](TimelineItem& item) {
            item.status = ItemStatus::running;
            item.text = commandText(e->command);
            item.detail = e->directory == snapshot.worktree ? "" : e->directory;
        });
        activity(id, "Running " + e->command);
    } else if (auto* e = std::get_if<E::commandOutput>(&value)) {
        LiveState& text = live[id];
        text.output += e->text;
        if (text.output.size() > liveOutputLimit) text.output = TextBound::tail(text.output, liveOutputLimit);
    } else if (auto* e = std::get_if<E::commandFinished>(&value)) {
        if (auto text = live.find(id); text != live.end()) text->second.output.clear();
        upsert(id, e->item, ItemKind::command, [&](TimelineItem& item) {
            item.status = e->status;
            if (item.text.empty()) item.text = commandText(e->command);
            item.exitCode = e->exitCode;
            item.durationMs = e->durationMs;
            item.detail = TextBound::tail(e->output, outputLimit);
        });
    } else if (auto* e = std::get_if<E::fileChange>(&value)) {
        upsert(id, e->item, ItemKind::fileChange, [&](TimelineItem& item) {
            item.status = e->status;
            item.files.assign(e->files.begin(), e->files.begin() + std::min(e->files.size(), fileLimit));
            item.text =
                e->files.size() == 1 ? e->files.front().path : std::to_string(e->files.size()) + " files";
            item.detail = e->diff;
        });
        if (e->status == ItemStatus::running && !e->files.empty())
            activity(id, "Editing " + e->files.front().path);
    } else if (auto* e = std::get_if<E::plan>(&value)) {
        const auto& steps = e->_0;
        bool finished = std::all_of(steps.begin(), steps.end(), [](const PlanStep& step) {
            return step.status == PlanStep::Status::completed;
        });
        // One plan item per turn, rewritten while the plan is unfinished.
        upsert(id, "plan-" + std::to_string(snapshot.turns), ItemKind::plan, [&](TimelineItem& item) {
            item.status = finished ? ItemStatus::ok : ItemStatus::running;
            item.text = "Plan";
            item.plan.assign(steps.begin(), steps.begin() + std::min(steps.size(), stepLimit));
        });
    } else if (auto* e = std::get_if<E::notice>(&value)) {
        add(TimelineItem(id, snapshot.attempt, ItemKind::system, ItemStatus::info,
                         TextBound::head(e->_0, noticeLimit), "", "", now()));
    } else if (auto* e = std::get_if<E::activity>(&value)) {
        activity(id, e->_0);
    } else if (std::holds_alternative<E::turnStarted>(value)) {
        activity(id, "Working");
    }
}

void Engine::upsert(const UUID& id, const std::string& native, ItemKind kind,
                    const std::function<void(TimelineItem&)>& edit) {
    std::optional<TimelineItem> held;
    auto items = open.find(id);
    if (items != open.end()) {
        if (auto found = items->second.find(native); found != items->second.end()) held = found->second;
    }
    TimelineItem item;
    if (held) {
        item = std::move(*held);
    } else {
        auto task = tasks.find(id);
        item = TimelineItem(id, task == tasks.end() ? 1 : task->second.attempt, kind, ItemStatus::info, "",
                            "", native, now());
    }
    edit(item);
    TimelineItem stored = add(std::move(item));
    // An item the store never took has no row to rewrite; holding it would make every later update a new
    // row, so it is not held.
    if (stored.status == ItemStatus::running && stored.seq != 0) {
        open[id][native] = std::move(stored);
    } else if (items != open.end()) {
        items->second.erase(native);
        if (items->second.empty()) open.erase(items);
    }
}

asio::awaitable<void> Engine::exited(UUID id, UUID generation, TaskRecord snapshot, Running running,
                                     std::string reason) {
    drop(id);
    co_await models.release(id);
    if (snapshot.state == TaskState::stopping) {
        co_await halt(id, TaskState::stopped, "Stopped by you.");
    } else if (snapshot.budget && snapshot.budget->isSpent() && !snapshot.handoff) {
        co_await overBudget(id, generation, true);
    } else if (running.returnSince && snapshot.handoff) {
        co_await returnNow(id, generation);
    } else if (snapshot.spend && snapshot.spend->isReached() && snapshot.paidModel()) {
        co_await overSpend(id, generation);
    } else if (snapshot.output && snapshot.output->isReached() && snapshot.agent == AgentKind::dsh) {
        co_await halt(id, TaskState::attention, outputStop(snapshot, *snapshot.output));
    } else {
        bool takenOver = false;
        if (running.limitReached) takenOver = co_await outOfUsage(id, reason);
        if (!takenOver)
            co_await halt(id, TaskState::failed, "The agent process exited unexpectedly. " + reason);
    }
}

} // namespace fb
