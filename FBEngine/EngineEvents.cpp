// Agent events into the timeline: items, the live text of a turn, and what the end of the agent's process
// means for the run.

#include "FBEngine/EngineInternals.hpp"
#include "FBEngine/EventIntake.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fb {

namespace {

// Byte limits of what an event leaves in the timeline.
constexpr std::size_t messageLimit = 200'000;
constexpr std::size_t reasoningLimit = 40'000;
constexpr std::size_t commandLimit = 8'000;
// Output is cut from the front, unlike messages and notices: the end of a command's output is what
// stays.
constexpr std::size_t outputLimit = 16'000;
constexpr std::size_t noticeLimit = 4'000;
// Counts files, not bytes; stepLimit likewise counts plan steps.
constexpr std::size_t fileLimit = 200;
constexpr std::size_t stepLimit = 50;

// These traits let makeValid recognise containers at compile time and descend into their elements.
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

/// Replaces every ill-formed UTF-8 sequence in the texts of a value: agents may hand over any bytes, and
/// everything below (byte limits, character cuts, JSON) expects text.
template <class T> void makeValid(T& value) {
    // The branches cover strings, vectors, optionals, payload enums and records. A value of any
    // other type, such as a number, matches none and stays untouched.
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
        // fbFields yields one descriptor per field with a member pointer, and the fold calls
        // makeValid on each. A text field missing from fbFields would not be repaired.
        std::apply([&](const auto&... field) { (makeValid(value.*field.member), ...); }, T::fbFields());
    }
}

/// A command line as the timeline shows it.
std::string commandText(const std::string& command) {
    // The cut comes first, so visible works on a bounded text however long the command is.
    return TextBound::visible(TextBound::head(command, commandLimit));
}

} // namespace

/// One handler per agent event case. The synchronous ones write in the caller's transaction; the ones that
/// await others run alone.
struct Engine::EventHandlers {
    using E = AgentEvent;

    Engine& engine;
    const UUID& id;
    const UUID& generation;
    // The task as it was before the event. It is a copy held by absorb or absorbNow, so it does
    // not follow changes the handlers make.
    const TaskRecord& snapshot;

    // ---- the live text
    void operator()(const E::messageDelta& e) { engine.timeline.appendMessage(id, e.text); }
    void operator()(const E::messageRewind& e) { engine.timeline.replaceMessage(id, e._0); }
    void operator()(const E::commandOutput& e) { engine.timeline.appendOutput(id, e.text); }

    // ---- the timeline, the activity line and the session id
    void operator()(const E::session& e) {
        // An agent may report the same session ID again; this avoids a needless write.
        if (snapshot.sessionID == e.id) return;
        TaskRecord task = snapshot;
        task.sessionID = e.id;
        engine.save(std::move(task));
    }
    void operator()(const E::message& e) {
        // The finished message takes the place of the live text, which would otherwise remain
        // beside it.
        engine.timeline.clearMessage(id);
        engine.add(TimelineItem::make(id, snapshot.attempt, ItemKind::agent, ItemStatus::ok,
                                      TextBound::head(e.text, messageLimit), "", e.item, engine.now()));
        engine.activity(id, e.text);
    }
    void operator()(const E::reasoning& e) {
        engine.add(TimelineItem::make(id, snapshot.attempt, ItemKind::reasoning, ItemStatus::info,
                                      TextBound::head(e.text, reasoningLimit), "", e.item, engine.now()));
    }
    void operator()(const E::commandStarted& e) {
        engine.timeline.clearOutput(id);
        // Start and finish use the same item ID, so commandFinished updates this entry and does
        // not add a second one.
        engine.upsert(id, e.item, ItemKind::command, [&](TimelineItem& item) {
            item.status = ItemStatus::running;
            item.text = commandText(e.command);
            // The directory is shown only when it differs from the task's worktree.
            item.detail = e.directory == snapshot.worktree ? "" : e.directory;
        });
        engine.activity(id, "Running " + e.command);
    }
    void operator()(const E::commandFinished& e) {
        engine.timeline.clearOutput(id);
        engine.upsert(id, e.item, ItemKind::command, [&](TimelineItem& item) {
            item.status = e.status;
            // A finish can arrive without a start. The item is then new and has no text yet, so
            // the command is filled in here.
            if (item.text.empty()) item.text = commandText(e.command);
            item.exitCode = e.exitCode;
            item.durationMs = e.durationMs;
            // Replaces the directory that detail held while the command was running.
            item.detail = TextBound::tail(e.output, outputLimit);
        });
    }
    void operator()(const E::fileChange& e) {
        engine.upsert(id, e.item, ItemKind::fileChange, [&](TimelineItem& item) {
            item.status = e.status;
            // The list is cut but the count in the text is not: with 250 files the item holds the
            // first 200 and says "250 files". A single file is named by its path.
            item.files.assign(e.files.begin(), e.files.begin() + std::min(e.files.size(), fileLimit));
            item.text =
                e.files.size() == 1 ? e.files.front().path : std::to_string(e.files.size()) + " files";
            item.detail = e.diff;
        });
        if (e.status == ItemStatus::running && !e.files.empty())
            engine.activity(id, "Editing " + e.files.front().path);
    }
    void operator()(const E::plan& e) {
        const auto& steps = e._0;
        // Judged on all steps, before the cut to stepLimit: if step 55 of 60 is open, the item
        // stays running although that step is not in it. An empty plan counts as finished.
        bool finished = std::all_of(steps.begin(), steps.end(), [](const PlanStep& step) {
            return step.status == PlanStep::Status::completed;
        });
        // One plan item per turn, rewritten while the plan is unfinished.
        engine.upsert(id, "plan-" + std::to_string(snapshot.turns), ItemKind::plan, [&](TimelineItem& item) {
            item.status = finished ? ItemStatus::ok : ItemStatus::running;
            item.text = "Plan";
            item.plan.assign(steps.begin(), steps.begin() + std::min(steps.size(), stepLimit));
        });
    }
    void operator()(const E::notice& e) {
        // This one note appears once per task, however often the agent sends it; other notices are
        // added each time.
        if (e._0 == subAgentsRefused && said(e._0)) return;
        engine.add(TimelineItem::make(id, snapshot.attempt, ItemKind::system, ItemStatus::info,
                                      TextBound::head(e._0, noticeLimit), "", "", engine.now()));
    }
    /// Whether the task's timeline already holds the note.
    bool said(const std::string& note) const {
        try {
            auto items = engine.store.items(id, 0);
            return std::any_of(items.begin(), items.end(), [&](const TimelineItem& item) {
                // Compares whole texts, while stored notices are cut to noticeLimit, so a note
                // checked this way has to fit within that limit to be found.
                return item.kind == ItemKind::system && item.text == note;
            });
        } catch (const std::exception& error) {
            engine.log(std::string("could not read the timeline: ") + error.what());
            // When the timeline can't be read, the note counts as not said: a second copy is
            // preferred to none.
            return false;
        }
    }
    void operator()(const E::activity& e) { engine.activity(id, e._0); }
    void operator()(const E::turnStarted&) { engine.activity(id, "Working"); }

    // ---- reports for the metering part
    void operator()(const E::usage& e) { engine.metering.report(id, snapshot, e); }
    void operator()(const E::limit& e) { engine.metering.report(id, snapshot, e); }
    void operator()(const E::spend& e) { engine.metering.report(id, snapshot, e); }
    void operator()(const E::output& e) { engine.metering.report(id, snapshot, e); }

    // ---- events whose handling awaits others
    asio::awaitable<void> operator()(E::approval& e) {
        // Relies on the check in absorb that the run is current and has a session; nothing
        // suspends between that check and this lookup.
        Run& run = engine.runs.at(id);
        if (snapshot.state == TaskState::stopping) {
            // A task on its way out asks nothing of the user; the agent may already be gone.
            std::shared_ptr<AgentSession> agent = run.session->agent;
            try {
                // The local pointer keeps the agent session alive during this wait, even if the
                // run goes away meanwhile.
                co_await agent->decide(e._0.token, false);
            } catch (const std::exception&) {
            }
        } else if (!snapshot.approval || snapshot.approval->state != ApprovalState::pending) {
            engine.present(id, std::move(e._0));
        } else {
            // One approval is pending at a time. Further requests wait here in order of arrival.
            run.backlog.push_back(std::move(e._0));
        }
    }
    asio::awaitable<void> operator()(E::approvalClosed& e) {
        Run& run = engine.runs.at(id);
        // A closed request that was still waiting is removed, so it can't be presented later.
        std::erase_if(run.backlog, [&](const NativeApproval& r) { return r.token == e.token; });
        // The card on screen is settled only if the run's token belongs to that card and is the
        // one being closed. A late close for an earlier request leaves the present card alone.
        if (snapshot.approval && snapshot.approval->state == ApprovalState::pending && run.token &&
            run.token->card == snapshot.approval->id && run.token->token == e.token) {
            co_await engine.settle(id, *snapshot.approval, ApprovalState::invalidated, std::nullopt);
        }
    }
    asio::awaitable<void> operator()(E::turnEnded& e) {
        co_await engine.turnEnded(id, generation, e._0, std::move(e.message));
    }
    asio::awaitable<void> operator()(E::exited& e) {
        // A copy, because exited calls drop before it looks at these values.
        Run::Session running = *engine.runs.at(id).session;
        co_await engine.exited(id, generation, snapshot, std::move(running), std::move(e.reason));
    }
};

void Engine::absorbNow(const UUID& id, const UUID& generation, AgentEvent& event) {
    // Events of a replaced or ended session, or of a task that is gone, change nothing.
    if (!current(id, generation) || !sessionOf(id)) return;
    makeValid(event);
    // Copied because handlers commit new versions of the record while they still read the old one.
    const TaskRecord snapshot = tasks.at(id);
    EventHandlers handlers{*this, id, generation, snapshot};
    auto take = [&](auto& value) {
        // Handlers that await others return a coroutine, which would do nothing if merely called
        // here; absorb awaits those.
        if constexpr (intakeOf<decltype(value)> != EventIntake::awaitsOthers) handlers(value);
    };
    // Live text takes no transaction. An exception on this path goes to the caller, whereas below
    // it is logged and passed to unsaved.
    if (intake(event) == EventIntake::liveOnly) {
        std::visit(take, event.value);
        return;
    }
    // What one event changes (an item, the task's activity or figures) is written in one transaction.
    try {
        timeline.batch([&] { std::visit(take, event.value); });
    } catch (const std::exception& error) {
        log(std::string("could not save an agent event: ") + error.what());
        unsaved(id, error.what());
    }
}

// The entry for every kind of event: those that need no waiting go straight to absorbNow. The
// event is taken by value, so the handlers' references to it hold across suspensions.
asio::awaitable<void> Engine::absorb(UUID id, UUID generation, AgentEvent event) {
    if (intake(event) != EventIntake::awaitsOthers) {
        absorbNow(id, generation, event);
        co_return;
    }
    // Events of a replaced or ended session, or of a task that is gone, change nothing.
    if (!current(id, generation) || !sessionOf(id)) co_return;
    const TaskRecord snapshot = tasks.at(id);
    makeValid(event);
    EventHandlers handlers{*this, id, generation, snapshot};
    auto awaiting = [&](auto& value) -> asio::awaitable<void> {
        // std::visit needs one return type for all cases, so the other cases also yield an
        // awaitable, one that finishes at once.
        if constexpr (intakeOf<decltype(value)> == EventIntake::awaitsOthers) co_await handlers(value);
        co_return;
    };
    co_await std::visit(awaiting, event.value);
}

// Finds the reason for the end of the process. The first matching case wins, so the order of the
// tests is part of the result; only an exit that nothing explains becomes a failure.
asio::awaitable<void> Engine::exited(UUID id, UUID generation, TaskRecord snapshot, Run::Session running,
                                     std::string reason) {
    drop(id);
    co_await models.release(id);
    // Comes first so that a stop by the user ends as stopped, even if the budget was spent at the
    // same moment.
    if (snapshot.state == TaskState::stopping) {
        co_await halt(id, TaskState::stopped, "Stopped by you.");
    } else if (snapshot.budget && snapshot.budget->isSpent() && !snapshot.handoff) {
        // Applies only without a handoff. With one, a spent budget falls through to the cases
        // below.
        co_await budgets.overBudget(id, generation, true);
    } else if (running.returnSince && snapshot.handoff) {
        co_await budgets.returnNow(id, generation);
    } else if (snapshot.spend && snapshot.spend->isReached() && snapshot.paidModel()) {
        co_await budgets.overSpend(id, generation, false);
    } else if (snapshot.output && snapshot.output->isReached() && snapshot.agent == AgentKind::dsh) {
        co_await halt(id, TaskState::attention, budgets.outputStop(snapshot, *snapshot.output));
    } else {
        bool takenOver = false;
        // outOfUsage reports whether it has dealt with the task. If it has not, the exit is
        // treated as a failure with the agent's reason attached.
        if (running.limitReached) takenOver = co_await budgets.outOfUsage(id, reason);
        if (!takenOver)
            co_await halt(id, TaskState::failed, "The agent process exited unexpectedly. " + reason);
    }
}

} // namespace fb
